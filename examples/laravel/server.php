<?php

// The router script of PHP's built-in server: files under public/ as they are, every other
// request through Laravel. The built-in server logs no requests when a router runs: one line per
// request goes to standard error, which the shell copies to its own output and log.

$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH) ?: '/';
register_shutdown_function(function () use ($path) {
    file_put_contents('php://stderr', sprintf("%s %s %d\n", $_SERVER['REQUEST_METHOD'], $path, http_response_code()));
});

if ($path !== '/' && is_file(__DIR__ . '/public' . urldecode($path))) {
    return false;
}

require __DIR__ . '/public/index.php';
