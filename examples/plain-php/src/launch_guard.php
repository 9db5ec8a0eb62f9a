<?php
// Admits only requests from the shell's own window: the Host must be this server's own address
// (which stops DNS rebinding), a request that changes state must not come from a page of another
// origin, and when the shell handed over a launch secret, the request must carry it in the
// cookie that the shell sets. Returns whether the request may go on.
function launch_guard_admits(array $server, array $cookies, string $token): bool
{
    $origin = 'http://127.0.0.1:' . $server['SERVER_PORT'];
    $cookie = $cookies['malvek_launch'] ?? null;
    return 'http://' . ($server['HTTP_HOST'] ?? '') === $origin
        && (in_array($server['REQUEST_METHOD'], ['GET', 'HEAD'], true)
            || !isset($server['HTTP_ORIGIN']) || $server['HTTP_ORIGIN'] === $origin)
        && ($token === '' || (is_string($cookie) && hash_equals($token, $cookie)));
}
