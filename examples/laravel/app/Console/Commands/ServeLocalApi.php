<?php

namespace App\Console\Commands;

use App\DataFolder;
use Illuminate\Console\Command;

// Serves the app for the desktop shell: PHP's built-in web server on a free loopback port, the
// port written to the port file the moment the server accepts connections. The shell ends this
// process and the web server together, at any moment: nothing here waits for a clean shutdown.
class ServeLocalApi extends Command
{
    protected $signature = 'app:serve-local-api {--port-file= : Where to write the port}';

    protected $description = 'Serve the app on a free loopback port for the desktop shell';

    public function handle(): int
    {
        $portFile = (string) $this->option('port-file');
        if ($portFile === '') {
            $this->error('--port-file is required');
            return self::FAILURE;
        }

        // A free port: the system picks one for a socket that is closed again at once.
        $probe = stream_socket_server('tcp://127.0.0.1:0', $errno, $error);
        if ($probe === false) {
            $this->error("no free port: $error");
            return self::FAILURE;
        }
        $port = (int) substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
        fclose($probe);

        // The web server starts first; the rest is prepared while it starts. Its output goes
        // straight to this process's standard streams, which the shell reads.
        $server = proc_open(
            [PHP_BINARY, '-q', '-d', 'opcache.file_cache=' . DataFolder::path('cache/opcache'),
             '-S', "127.0.0.1:$port", base_path('server.php')],
            [0 => ['file', PHP_OS_FAMILY === 'Windows' ? 'NUL' : '/dev/null', 'r'], 1 => STDOUT, 2 => STDERR],
            $pipes,
            public_path(),
            getenv() + (PHP_OS_FAMILY === 'Windows' ? [] : ['PHP_CLI_SERVER_WORKERS' => '4']),
        );
        if ($server === false) {
            $this->error('the web server did not start');
            return self::FAILURE;
        }

        // The pid file is the server's own; the shell only deletes it.
        file_put_contents(DataFolder::path('storage/runtime/server.pid'), (string) getmypid());
        // Laravel's SQLite driver refuses a missing database file.
        touch(DataFolder::path('database/app.sqlite'));
        if ($this->call('migrate', ['--force' => true]) !== 0) {
            proc_terminate($server);
            return self::FAILURE;
        }

        // The port file appears once the server accepts connections, written in one go.
        while (($socket = @stream_socket_client("tcp://127.0.0.1:$port", $errno, $error, 1)) === false) {
            if (!proc_get_status($server)['running']) {
                $this->error('the web server did not start');
                return self::FAILURE;
            }
            usleep(5_000);
        }
        fclose($socket);
        file_put_contents("$portFile.tmp", (string) $port);
        rename("$portFile.tmp", $portFile);

        return proc_close($server) === 0 ? self::SUCCESS : self::FAILURE;
    }
}
