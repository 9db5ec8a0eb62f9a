<?php

declare(strict_types=1);

namespace Malvek\Demo;

// Long-running child processes started on request, so that tests can see the shell end the
// server together with everything it started, a child in a session of its own included.
final class Children
{
    /** @var list<array{process: resource, pid: int, detached: bool}> handles kept open: closing
     *  one would wait for the child */
    private array $processes = [];

    public function spawn(bool $detach): int
    {
        $command = $detach ? ['setsid', 'sleep', '3600'] : ['sleep', '3600'];
        $null = ['file', '/dev/null', 'r+'];
        $process = @proc_open($command, [0 => $null, 1 => $null, 2 => $null], $pipes);
        if ($process === false) {
            throw new HttpError(500, 'cannot start a child process');
        }
        $pid = proc_get_status($process)['pid'];
        $this->processes[] = ['process' => $process, 'pid' => $pid, 'detached' => $detach];
        if ($detach) {
            $this->waitForOwnSession($pid);
        }
        return $pid;
    }

    /** @return list<array{pid: int, detached: bool}> the children started so far that still run */
    public function running(): array
    {
        $running = [];
        foreach ($this->processes as $child) {
            if (proc_get_status($child['process'])['running']) {
                $running[] = ['pid' => $child['pid'], 'detached' => $child['detached']];
            }
        }
        return $running;
    }

    // Whoever learns the pid may rely on the child having left the server's session already.
    private function waitForOwnSession(int $pid): void
    {
        if (!function_exists('posix_getsid')) {
            return;
        }
        $deadline = microtime(true) + 1.0;
        while (posix_getsid($pid) !== $pid && microtime(true) < $deadline) {
            usleep(1000);
        }
    }
}
