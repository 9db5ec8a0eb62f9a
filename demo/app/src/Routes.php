<?php

declare(strict_types=1);

namespace Malvek\Demo;

// Every path the server answers. The /api/demo/ paths are the control endpoint used by the
// dashboard and by tests; each GET form there answers the new state as JSON, or, with back=1
// (the dashboard's forms without script), sends the browser back to the dashboard.
final class Routes
{
    // The request log keeps this many entries, oldest dropped first.
    private const REQUEST_LOG_LIMIT = 1000;

    private int $port = 0;
    private ?LaunchGuard $guard = null;
    // When the tray-status record was last asked for (by the shell's poller, every 20 s).
    private ?\DateTimeImmutable $lastStatusRequest = null;
    /** @var list<array{method: string, path: string, target: string, at: string}> */
    private array $requestLog = [];

    private readonly Children $children;

    /** @param array{version: string, release_target: string} $environment */
    public function __construct(private readonly DemoState $state, private readonly array $environment)
    {
        $this->children = new Children();
    }

    public function setPort(int $port): void
    {
        $this->port = $port;
        $this->guard = LaunchGuard::fromEnvironment($port);
        if (!$this->guard->hasToken()) {
            Console::info('no MALVEK_LAUNCH_TOKEN: requests are checked for Host and Origin only');
        }
    }

    public function handle(Request $request): Response
    {
        $this->log($request);
        $response = $this->guard?->refusal($request) ?? $this->route($request);
        Console::info("{$request->method} {$request->target} {$response->status}");
        return $response;
    }

    private function route(Request $request): Response
    {
        $method = $request->method === 'HEAD' ? 'GET' : $request->method;
        $path = $request->path;
        $q = $request->query;

        if ($method === 'POST' && $path === '/api/demo/state') {
            $changes = json_decode($request->body, true);
            if (!is_array($changes) || ($changes !== [] && array_is_list($changes))) {
                throw new HttpError(400, 'the body must be a JSON object');
            }
            $this->state->merge($changes);
            return Response::json(200, $this->state->snapshot());
        }
        if ($method !== 'GET') {
            return Response::json(405, ['error' => 'method not allowed']);
        }

        switch ($path) {
            case '/':
                return Response::html(200, Pages::dashboard($this->environment, $this->port, $this->dashboardFacts()));
            case '/api/demo/summary':
                return Response::json(200, ['rows' => Pages::stateRows($this->dashboardFacts())]);
            case '/about':
                return Response::html(200, Pages::about($this->environment));
            case '/api/tray-status':
                return $this->trayStatus();
            case '/api/demo/state':
                return Response::json(200, $this->state->snapshot());
            case '/api/demo/requests':
                return Response::json(200, ['requests' => $this->requestLog]);
            case '/api/demo/problem':
                $this->state->raiseProblem(self::domains($q['domains'] ?? ''), self::text($q, 'token'));
                return $this->changed($q);
            case '/api/demo/clear':
                $this->state->clearProblems();
                return $this->changed($q);
            case '/api/demo/token':
                $this->state->changeToken(self::text($q, 'token'));
                return $this->changed($q);
            case '/api/demo/release':
                if (($q['clear'] ?? '') === '1') {
                    $this->state->withdrawRelease();
                    return $this->changed($q);
                }
                $version = self::text($q, 'version');
                if ($version === null) {
                    throw new HttpError(400, 'version is required');
                }
                $this->state->announceRelease(
                    self::text($q, 'target') ?? $this->environment['release_target'],
                    $version,
                    self::text($q, 'installed_version'),
                    self::text($q, 'release_url'),
                );
                return $this->changed($q);
            case '/api/demo/sound':
                $on = $q['on'] ?? '';
                if ($on !== '0' && $on !== '1') {
                    throw new HttpError(400, 'on must be 0 or 1');
                }
                $this->state->setSound($on === '1');
                return $this->changed($q);
            case '/api/demo/raw':
                $this->state->setRawBody(self::text($q, 'body', anyBytes: true));
                return $this->changed($q);
            case '/api/demo/status-code':
                $code = $q['code'] ?? '200';
                if (!is_string($code) || !ctype_digit($code)) {
                    throw new HttpError(400, 'code must be a number');
                }
                $this->state->setStatusCode((int) $code);
                return $this->changed($q);
            case '/api/demo/spawn':
                $pid = $this->children->spawn(($q['detach'] ?? '') === '1');
                return ($q['back'] ?? '') === '1' ? Response::redirect('/') : Response::json(200, ['pid' => $pid]);
            case '/api/demo/reset':
                $this->state->reset();
                return $this->changed($q);
        }

        if (str_starts_with($path, '/api/')) {
            return Response::json(404, ['error' => 'not found']);
        }
        return Response::html(404, Pages::notFound($path));
    }

    /** @return array{state: array<string, mixed>, last_status_request: ?\DateTimeImmutable, children: list<array{pid: int, detached: bool}>} */
    private function dashboardFacts(): array
    {
        return [
            'state' => $this->state->snapshot(),
            'last_status_request' => $this->lastStatusRequest,
            'children' => $this->children->running(),
        ];
    }

    private function trayStatus(): Response
    {
        $this->lastStatusRequest = new \DateTimeImmutable();
        $raw = $this->state->rawBody();
        $body = $raw ?? Response::encode($this->state->trayStatus());
        return new Response($this->state->statusCode(), $body, ['Content-Type' => 'application/json']);
    }

    /** @param array<string, mixed> $q */
    private function changed(array $q): Response
    {
        return ($q['back'] ?? '') === '1' ? Response::redirect('/') : Response::json(200, $this->state->snapshot());
    }

    // A parameter that is absent stays null; one that is present, even empty, is kept as given.
    // Texts that end up in the JSON record must be UTF-8; a raw body may hold any bytes.
    /** @param array<string, mixed> $q */
    private static function text(array $q, string $name, bool $anyBytes = false): ?string
    {
        if (!array_key_exists($name, $q)) {
            return null;
        }
        if (!is_string($q[$name])) {
            throw new HttpError(400, "$name must be a single text");
        }
        if (!$anyBytes && !self::isUtf8($q[$name])) {
            throw new HttpError(400, "$name must be UTF-8");
        }
        return $q[$name];
    }

    private static function isUtf8(string $text): bool
    {
        return preg_match('//u', $text) === 1;
    }

    /** @return list<string> */
    private static function domains(mixed $list): array
    {
        if (!is_string($list) || !self::isUtf8($list)) {
            throw new HttpError(400, 'domains must be a single UTF-8 text');
        }
        return array_values(array_filter(array_map('trim', explode(',', $list)), static fn ($d) => $d !== ''));
    }

    private function log(Request $request): void
    {
        $this->requestLog[] = [
            'method' => $request->method,
            'path' => $request->path,
            'target' => $request->target,
            'launch_cookie' => $this->guard?->carriesToken($request) ?? false,
            'at' => (new \DateTimeImmutable())->format('Y-m-d\TH:i:s.uP'),
        ];
        if (count($this->requestLog) > self::REQUEST_LOG_LIMIT) {
            array_shift($this->requestLog);
        }
    }
}
