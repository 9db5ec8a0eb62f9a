<?php

namespace App\Http\Middleware;

use Illuminate\Cookie\Middleware\EncryptCookies as Middleware;

class EncryptCookies extends Middleware
{
    // The shell sets the launch cookie in plain text; decrypting it would turn it into null.
    protected $except = ['malvek_launch'];
}
