<?php

namespace App;

// The per-user data folder (MALVEK_DATA_DIR, which the shell creates) and everything the app
// keeps in it. Run by hand, artisan needs the variable too: MALVEK_DATA_DIR=/tmp/data php artisan ...
final class DataFolder
{
    private const FOLDERS = [
        'cache',
        'cache/opcache',
        'database',
        'storage/app',
        'storage/framework/cache/data',
        'storage/framework/sessions',
        'storage/framework/views',
        'storage/logs',
        'storage/runtime',
    ];

    public static function path(string $relative = ''): string
    {
        $root = getenv('MALVEK_DATA_DIR');
        if ($root === false || $root === '') {
            throw new \RuntimeException('MALVEK_DATA_DIR is not set: the shell names the data folder');
        }
        return $relative === '' ? $root : $root . '/' . $relative;
    }

    // Makes the folders that a new machine lacks; a few stat calls once they exist.
    public static function prepare(): void
    {
        foreach (self::FOLDERS as $folder) {
            $path = self::path($folder);
            if (!is_dir($path) && !@mkdir($path, 0700, true) && !is_dir($path)) {
                throw new \RuntimeException("cannot create $path");
            }
        }
    }

    // The app key: made on the first start for this user and kept beside their data, readable by
    // them alone, so that no key ships in the package.
    public static function appKey(): string
    {
        $file = self::path('app.key');
        $key = @file_get_contents($file);
        if ($key === false || $key === '') {
            $key = 'base64:' . base64_encode(random_bytes(32));
            $temporary = $file . '.' . getmypid() . '.tmp';
            $old = umask(0077);
            file_put_contents($temporary, $key);
            umask($old);
            rename($temporary, $file);
            $key = (string) file_get_contents($file);  // another process may have won the race
        }
        return trim($key);
    }
}
