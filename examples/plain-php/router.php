<?php
// Every request to the app passes here (php -S 127.0.0.1:PORT router.php). The built-in server
// logs no requests when a router runs: one line per request goes to standard error, which the
// shell copies to its own output and log.
require __DIR__ . '/src/launch_guard.php';
require __DIR__ . '/src/notes.php';

$method = $_SERVER['REQUEST_METHOD'];
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH) ?: '/';
register_shutdown_function(function () use ($method, $path) {
    file_put_contents('php://stderr', sprintf("%s %s %d\n", $method, $path, http_response_code()));
});

if (!launch_guard_admits($_SERVER, $_COOKIE, (string) getenv('MALVEK_LAUNCH_TOKEN'))) {
    http_response_code(403);
    header('Content-Type: text/html; charset=utf-8');
    echo '<!doctype html><html lang="ru"><meta charset="utf-8"><title>403</title>',
        '<p>Откройте приложение из окна МАЛВЕК</p></html>';
    return true;
}

// The status record the shell's tray asks for every 20 s.
function tray_status(): void
{
    header('Content-Type: application/json');
    echo json_encode(['has_problems' => false, 'notifications_sound_enabled' => true]);
}

match ([$method, $path]) {
    ['GET', '/api/tray-status'] => tray_status(),
    ['GET', '/'], ['HEAD', '/'] => notes_page(notes_database()),
    ['POST', '/notes'] => notes_add(notes_database(), trim((string) ($_POST['text'] ?? ''))),
    default => http_response_code(404),
};
return true;
