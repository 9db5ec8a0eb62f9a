<?php

declare(strict_types=1);

// Classes of the demo server live one per file under src/, named after the class.
spl_autoload_register(static function (string $class): void {
    $prefix = 'Malvek\\Demo\\';
    if (str_starts_with($class, $prefix)) {
        $file = __DIR__ . '/' . str_replace('\\', '/', substr($class, strlen($prefix))) . '.php';
        if (is_file($file)) {
            require $file;
        }
    }
});
