<?php

declare(strict_types=1);

namespace Malvek\Demo;

// The command line of the server: `artisan app:serve-local-api --port-file PATH`.
final class Console
{
    public static function run(array $argv): int
    {
        $command = $argv[1] ?? '';
        if ($command !== 'app:serve-local-api') {
            self::error($command === '' ? 'no command given' : "unknown command: $command");
            self::error('usage: artisan app:serve-local-api --port-file PATH');
            return 1;
        }

        $portFile = self::option(array_slice($argv, 2), 'port-file');
        if ($portFile === null || $portFile === '') {
            self::error('the --port-file option needs a path');
            return 1;
        }

        // The shell always names its data folder; by hand, the port file's folder stands in.
        $dataDir = getenv('MALVEK_DATA_DIR');
        if ($dataDir === false || $dataDir === '') {
            $dataDir = dirname($portFile);
        }

        self::useSystemTimezone();
        $environment = [
            'version' => self::env('MALVEK_APP_VERSION', 'unknown'),
            'release_target' => self::env('MALVEK_RELEASE_TARGET', 'unknown'),
        ];

        try {
            $state = new DemoState($dataDir . '/storage/demo-state.json', $environment);
            $server = new HttpServer(new Routes($state, $environment));
            return $server->serve($portFile, $dataDir . '/storage/runtime/server.pid');
        } catch (\Throwable $e) {
            self::error($e->getMessage());
            return 1;
        }
    }

    // The dashboard shows times in the machine's own zone; PHP's default is UTC unless its ini
    // names one.
    private static function useSystemTimezone(): void
    {
        if ((string) ini_get('date.timezone') !== '') {
            return;
        }
        $candidates = [ltrim((string) getenv('TZ'), ':')];
        $link = @readlink('/etc/localtime');
        if (is_string($link) && ($at = strpos($link, 'zoneinfo/')) !== false) {
            $candidates[] = substr($link, $at + strlen('zoneinfo/'));
        }
        $candidates[] = trim((string) @file_get_contents('/etc/timezone'));
        foreach ($candidates as $zone) {
            if ($zone !== '' && in_array($zone, \DateTimeZone::listIdentifiers(), true)) {
                date_default_timezone_set($zone);
                return;
            }
        }
    }

    // Accepts both "--name value" and "--name=value".
    private static function option(array $args, string $name): ?string
    {
        foreach ($args as $i => $arg) {
            if ($arg === "--$name") {
                return $args[$i + 1] ?? null;
            }
            if (str_starts_with($arg, "--$name=")) {
                return substr($arg, strlen("--$name="));
            }
        }
        return null;
    }

    private static function env(string $name, string $fallback): string
    {
        $value = getenv($name);
        return $value === false || $value === '' ? $fallback : $value;
    }

    public static function error(string $line): void
    {
        @fwrite(STDERR, $line . "\n");
    }

    public static function info(string $line): void
    {
        @fwrite(STDOUT, $line . "\n");
    }
}
