<?php

namespace App\Http\Middleware;

use Closure;
use Illuminate\Http\Request;

// Admits only requests from the shell's own window: the Host must be this server's own address
// (which stops DNS rebinding), a request that changes state must not come from a page of another
// origin, and when the shell handed over a launch secret, the request must carry it in the
// cookie that the shell sets.
class AdmitOnlyTheShell
{
    public function handle(Request $request, Closure $next)
    {
        $origin = 'http://127.0.0.1:' . $request->server('SERVER_PORT');
        $token = (string) getenv('MALVEK_LAUNCH_TOKEN');
        $cookie = $request->cookies->get('malvek_launch');

        $refused = 'http://' . $request->headers->get('Host') !== $origin
            || (!in_array($request->getMethod(), ['GET', 'HEAD'], true)
                && $request->headers->has('Origin') && $request->headers->get('Origin') !== $origin)
            || ($token !== '' && !(is_string($cookie) && hash_equals($token, $cookie)));

        if ($refused) {
            return response(
                '<!doctype html><html lang="ru"><meta charset="utf-8"><title>403</title>'
                . '<p>Откройте приложение из окна МАЛВЕК</p></html>',
                403,
                ['Content-Type' => 'text/html; charset=utf-8'],
            );
        }
        return $next($request);
    }
}
