<?php
// The app itself: a list of notes in SQLite, in the data folder, and a form that adds one.

function notes_database(): PDO
{
    $folder = getenv('MALVEK_DATA_DIR') . '/database';
    if (!is_dir($folder)) {
        @mkdir($folder, 0700, true);
    }
    $db = new PDO("sqlite:$folder/notes.sqlite", null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
    $db->exec('CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL)');
    return $db;
}

function notes_page(PDO $db): void
{
    header('Content-Type: text/html; charset=utf-8');
    $items = '';
    foreach ($db->query('SELECT text FROM notes ORDER BY id DESC LIMIT 50') as $row) {
        $items .= '<li>' . htmlspecialchars($row['text']) . '</li>';
    }
    echo <<<HTML
        <!doctype html>
        <html lang="ru">
        <head><meta charset="utf-8"><title>Заметки</title>
        <style>body { margin: 0; min-height: 100vh; background: #2e6b30; color: #fff; font: 16px sans-serif; }
        main { max-width: 40em; margin: 0 auto; padding: 2em; } input[type=text] { width: 70%; font-size: 1.1em; }</style>
        </head>
        <body><main>
        <h1>Заметки</h1>
        <form method="post" action="/notes">
            <input type="text" name="text" autofocus required maxlength="500" placeholder="Новая заметка">
            <button type="submit">Добавить</button>
        </form>
        <ul id="notes">$items</ul>
        </main></body>
        </html>
        HTML;
}

function notes_add(PDO $db, string $text): void
{
    if ($text === '' || mb_strlen($text) > 500) {
        http_response_code(422);
        return;
    }
    $db->prepare('INSERT INTO notes (text) VALUES (?)')->execute([$text]);
    header('Location: /', true, 303);
}
