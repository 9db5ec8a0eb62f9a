<?php

use App\DataFolder;

// Everything Laravel writes goes to the data folder that the shell names: the installed app
// folder is read-only. The framework reads these cache paths as it is created.
DataFolder::prepare();
foreach ([
    'APP_PACKAGES_CACHE' => 'packages.php',
    'APP_SERVICES_CACHE' => 'services.php',
    'APP_CONFIG_CACHE' => 'config.php',
    'APP_ROUTES_CACHE' => 'routes-v7.php',
    'APP_EVENTS_CACHE' => 'events.php',
] as $name => $file) {
    $_ENV[$name] = $_SERVER[$name] = DataFolder::path('cache/' . $file);
}

$app = new Illuminate\Foundation\Application(dirname(__DIR__));
$app->useStoragePath(DataFolder::path('storage'));

$app->singleton(Illuminate\Contracts\Http\Kernel::class, App\Http\Kernel::class);
$app->singleton(Illuminate\Contracts\Console\Kernel::class, App\Console\Kernel::class);
$app->singleton(Illuminate\Contracts\Debug\ExceptionHandler::class, App\Exceptions\Handler::class);

return $app;
