<?php

declare(strict_types=1);

namespace Malvek\Demo;

final class Files
{
    // Readers never see a half-written file: the text goes to a temporary file in the same
    // folder, which then replaces the target in one rename. Folders it makes are 0700.
    public static function writeAtomically(string $path, string $contents): void
    {
        $dir = dirname($path);
        if (!is_dir($dir) && !@mkdir($dir, 0700, true) && !is_dir($dir)) {
            throw new \RuntimeException("cannot create folder $dir");
        }
        $temporary = $dir . '/.' . basename($path) . '.' . getmypid() . '.tmp';
        // The server's files are the user's alone: no group or other bits, whatever the umask.
        $created = @touch($temporary) && @chmod($temporary, 0600);
        if (!$created || @file_put_contents($temporary, $contents) !== strlen($contents)) {
            @unlink($temporary);
            throw new \RuntimeException("cannot write $temporary");
        }
        if (!@rename($temporary, $path)) {
            @unlink($temporary);
            throw new \RuntimeException("cannot replace $path");
        }
    }
}
