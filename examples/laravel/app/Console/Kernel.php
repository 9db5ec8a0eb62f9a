<?php

namespace App\Console;

use Illuminate\Foundation\Console\Kernel as ConsoleKernel;

class Kernel extends ConsoleKernel
{
    // Listed, since Laravel 8 finds commands in app/Console/Commands only through composer.json.
    protected $commands = [
        Commands\ServeLocalApi::class,
    ];
}
