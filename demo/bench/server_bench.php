<?php

declare(strict_types=1);

// Measures the demo server as the shell meets it: request latency with and without connections
// that linger unanswered (the readiness probe's kind), and what the server costs while idle.
// Run: php demo/bench/server_bench.php [requests]

$requests = (int) ($argv[1] ?? 2000);
$app = dirname(__DIR__) . '/app';
$data = sys_get_temp_dir() . '/malvek-demo-bench-' . getmypid();
@mkdir($data, 0777, true);
$portFile = "$data/server.port";

$server = proc_open(
    [$app . '/php/php', 'artisan', 'app:serve-local-api', '--port-file', $portFile],
    [0 => ['file', '/dev/null', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']],
    $pipes,
    $app,
    getenv() + ['MALVEK_DATA_DIR' => $data, 'MALVEK_APP_VERSION' => '0.2.1', 'MALVEK_RELEASE_TARGET' => 'bench'],
);
$pid = proc_get_status($server)['pid'];
$started = hrtime(true);
while (!is_file($portFile) || trim((string) file_get_contents($portFile)) === '') {
    if (hrtime(true) - $started > 10e9) {
        fwrite(STDERR, "the server wrote no port\n");
        exit(1);
    }
    usleep(1000);
}
$startMs = (hrtime(true) - $started) / 1e6;
$port = (int) file_get_contents($portFile);

function request(int $port, string $path): float
{
    $t = hrtime(true);
    $s = stream_socket_client("tcp://127.0.0.1:$port", $errno, $errstr, 5);
    fwrite($s, "GET $path HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    $response = stream_get_contents($s);
    fclose($s);
    if (!str_starts_with((string) $response, 'HTTP/1.1 200')) {
        throw new RuntimeException("bad answer for $path");
    }
    return (hrtime(true) - $t) / 1e6;
}

function summary(string $name, array $ms): void
{
    sort($ms);
    $at = static fn (float $q) => $ms[min(count($ms) - 1, (int) floor($q * count($ms)))];
    printf("%-44s n=%d  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", $name, count($ms), $at(0.5), $at(0.99), end($ms));
}

function procStatus(int $pid, string $key): int
{
    preg_match('/^' . $key . ':\s+(\d+)/m', (string) file_get_contents("/proc/$pid/status"), $m);
    return (int) $m[1];
}

function cpuTicks(int $pid): int
{
    $stat = (string) file_get_contents("/proc/$pid/stat");
    $fields = explode(' ', substr($stat, strrpos($stat, ')') + 2));
    return (int) $fields[11] + (int) $fields[12];  // utime + stime
}

printf("port file written %.1f ms after launch\n", $startMs);

foreach (['/api/tray-status', '/'] as $path) {
    $ms = [];
    for ($i = 0; $i < $requests; $i++) {
        $ms[] = request($port, $path);
    }
    summary("GET $path", $ms);
}

$lingering = [];
for ($i = 0; $i < 50; $i++) {
    $lingering[] = stream_socket_client("tcp://127.0.0.1:$port");
}
$ms = [];
for ($i = 0; $i < $requests; $i++) {
    $ms[] = request($port, '/api/tray-status');
}
summary('GET /api/tray-status, 50 silent connections open', $ms);
$lingering = [];

printf("resident memory after the runs: %d KiB\n", procStatus($pid, 'VmRSS'));

// Idle: no connection open for 10 s. Wake-ups show as voluntary context switches.
sleep(6);  // the idle timeout (5 s) closes whatever is left
$ticks = cpuTicks($pid);
$switches = procStatus($pid, 'voluntary_ctxt_switches');
sleep(10);
printf(
    "idle 10 s: %d CPU ticks (1/100 s), %d wake-ups\n",
    cpuTicks($pid) - $ticks,
    procStatus($pid, 'voluntary_ctxt_switches') - $switches,
);

proc_terminate($server, SIGTERM);
proc_close($server);
array_map("unlink", array_filter(glob("$data/{,storage/,storage/runtime/}*", GLOB_BRACE) ?: [], "is_file"));
@rmdir("$data/storage/runtime");
@rmdir("$data/storage");
@rmdir($data);
