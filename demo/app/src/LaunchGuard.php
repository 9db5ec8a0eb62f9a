<?php

declare(strict_types=1);

namespace Malvek\Demo;

// Admits only the shell that launched this server. Anyone on the machine can reach a loopback
// port, and any web page can make a browser send requests to it, so every request must show:
// - Host 127.0.0.1:<port>, exactly: a page on another name that resolves here (DNS rebinding)
//   never gets an answer;
// - for anything but GET and HEAD, no Origin or Origin http://127.0.0.1:<port>: no other site's
//   page can post here;
// - the cookie malvek_launch with this launch's secret (MALVEK_LAUNCH_TOKEN), which only the
//   shell's webview and its tray poller send.
final class LaunchGuard
{
    public const COOKIE = 'malvek_launch';

    // $token null: started without a secret (by hand, or by an older shell); only the Host and
    // Origin checks apply then.
    public function __construct(private readonly ?string $token, private readonly int $port)
    {
    }

    public static function fromEnvironment(int $port): self
    {
        $token = getenv('MALVEK_LAUNCH_TOKEN');
        return new self($token === false || $token === '' ? null : $token, $port);
    }

    public function hasToken(): bool
    {
        return $this->token !== null;
    }

    // Null when the request may go on, else the answer it gets.
    public function refusal(Request $request): ?Response
    {
        $origin = 'http://127.0.0.1:' . $this->port;
        if (($request->headers['host'] ?? '') !== '127.0.0.1:' . $this->port) {
            return self::forbidden();
        }
        $safe = $request->method === 'GET' || $request->method === 'HEAD';
        if (!$safe && isset($request->headers['origin']) && $request->headers['origin'] !== $origin) {
            return self::forbidden();
        }
        if ($this->token !== null && !$this->carriesToken($request)) {
            return self::forbidden();
        }
        return null;
    }

    public function carriesToken(Request $request): bool
    {
        $sent = self::cookie($request->headers['cookie'] ?? '', self::COOKIE);
        // hash_equals takes the same time whatever the first differing byte.
        return $this->token !== null && $sent !== null && hash_equals($this->token, $sent);
    }

    // The value of cookie $name in a Cookie header ("a=1; b=2"), or null.
    public static function cookie(string $header, string $name): ?string
    {
        foreach (explode(';', $header) as $pair) {
            $eq = strpos($pair, '=');
            if ($eq !== false && trim(substr($pair, 0, $eq)) === $name) {
                return trim(substr($pair, $eq + 1));
            }
        }
        return null;
    }

    private static function forbidden(): Response
    {
        return Response::html(403, Pages::forbidden());
    }
}
