<?php

// Composer's autoloader where `composer install` made one. Otherwise Debian's Laravel
// (php-laravel-framework, its Illuminate and Symfony parts on PHP's include path /usr/share/php)
// and this app's own classes under app/.
if (is_file(__DIR__ . '/../vendor/autoload.php')) {
    require __DIR__ . '/../vendor/autoload.php';
    return;
}

require_once 'Illuminate/autoload.php';

spl_autoload_register(function (string $class): void {
    if (str_starts_with($class, 'App\\')) {
        $file = __DIR__ . '/../app/' . str_replace('\\', '/', substr($class, 4)) . '.php';
        if (is_file($file)) {
            require $file;
        }
    }
});
