<?php

declare(strict_types=1);

namespace Malvek\Demo;

// A single-threaded HTTP/1.1 server on 127.0.0.1: one stream_select loop over the listener and
// every open connection, so that a client that connects and sends nothing (the shell's readiness
// probe does just that) never holds up anyone else.
final class HttpServer
{
    // A connection that neither completes its request nor takes its answer for this long is closed.
    private const IDLE_TIMEOUT_SECONDS = 5.0;
    // How long the loop sleeps when no connection is open: no busy loop while idle.
    private const IDLE_WAIT_SECONDS = 2.0;

    private bool $running = true;
    /** @var array<int, Connection> keyed by the socket's resource id */
    private array $connections = [];

    public function __construct(private readonly Routes $routes)
    {
    }

    public function serve(string $portFile, string $pidFile): int
    {
        $listener = @stream_socket_server('tcp://127.0.0.1:0', $errno, $errstr);
        if ($listener === false) {
            throw new \RuntimeException("cannot listen on 127.0.0.1: $errstr ($errno)");
        }
        stream_set_blocking($listener, false);
        $name = (string) stream_socket_get_name($listener, false);
        $port = (int) substr($name, strrpos($name, ':') + 1);
        $this->routes->setPort($port);

        $this->installSignalHandlers();
        Files::writeAtomically($pidFile, getmypid() . "\n");
        Console::info("listening on 127.0.0.1:$port (pid " . getmypid() . ')');
        // The port file comes last: once the shell sees it, everything else is in place (the
        // line above included).
        Files::writeAtomically($portFile, (string) $port);

        while ($this->running) {
            $this->runOnce($listener);
        }

        foreach ($this->connections as $connection) {
            $connection->close();
        }
        fclose($listener);
        Console::info('stopped');
        return 0;
    }

    private function installSignalHandlers(): void
    {
        if (!function_exists('pcntl_async_signals')) {
            return;  // without pcntl a signal ends the process the default way, which is clean too
        }
        pcntl_async_signals(true);
        $stop = function (): void {
            $this->running = false;
        };
        pcntl_signal(SIGTERM, $stop, false);
        pcntl_signal(SIGINT, $stop, false);
        // A closed output pipe must not kill the server mid-write; the write just fails.
        pcntl_signal(SIGPIPE, SIG_IGN);
    }

    /** @param resource $listener */
    private function runOnce($listener): void
    {
        $read = [$listener];
        $write = [];
        foreach ($this->connections as $connection) {
            if ($connection->wantsRead()) {
                $read[] = $connection->socket;
            }
            if ($connection->wantsWrite()) {
                $write[] = $connection->socket;
            }
        }
        $except = null;
        $timeout = $this->selectTimeout();
        $seconds = (int) floor($timeout);
        $micros = (int) (($timeout - $seconds) * 1_000_000);

        // A signal interrupts the wait; the loop condition then sees the stop.
        $ready = @stream_select($read, $write, $except, $seconds, $micros);
        if ($ready === false || !$this->running) {
            return;
        }

        foreach ($read as $socket) {
            if ($socket === $listener) {
                $this->acceptPending($listener);
            } elseif (isset($this->connections[(int) $socket])) {
                $this->connections[(int) $socket]->onReadable();
            }
        }
        foreach ($write as $socket) {
            if (isset($this->connections[(int) $socket])) {
                $this->connections[(int) $socket]->onWritable();
            }
        }
        $this->dropFinishedAndIdle();
    }

    /** @param resource $listener */
    private function acceptPending($listener): void
    {
        while (($socket = @stream_socket_accept($listener, 0)) !== false) {
            $connection = new Connection($socket, $this->routes);
            $this->connections[(int) $socket] = $connection;
        }
    }

    private function dropFinishedAndIdle(): void
    {
        $now = microtime(true);
        foreach ($this->connections as $id => $connection) {
            if (!$connection->isClosed() && $now - $connection->lastActivity() > self::IDLE_TIMEOUT_SECONDS) {
                $connection->close();
            }
            if ($connection->isClosed()) {
                unset($this->connections[$id]);
            }
        }
    }

    private function selectTimeout(): float
    {
        if ($this->connections === []) {
            return self::IDLE_WAIT_SECONDS;
        }
        $now = microtime(true);
        $next = self::IDLE_WAIT_SECONDS;
        foreach ($this->connections as $connection) {
            $next = min($next, $connection->lastActivity() + self::IDLE_TIMEOUT_SECONDS - $now);
        }
        return max($next, 0.01);
    }
}
