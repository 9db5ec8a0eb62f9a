<?php

declare(strict_types=1);

namespace Malvek\Demo;

// The server's pages: self-contained HTML (inline style and script, nothing fetched from outside).
final class Pages
{
    // What the shell is given stands as is; "unknown" (nothing given) reads as such in Russian.
    public static function given(string $value): string
    {
        return $value === 'unknown' || $value === '' ? 'неизвестна' : $value;
    }

    /**
     * The state card: what the tray-status endpoint answers and what the server did, as Russian
     * name and value pairs, in the order shown. The page renders it, and its script re-reads it
     * from /api/demo/summary.
     *
     * @param array{state: array<string, mixed>, last_status_request: ?\DateTimeImmutable, children: list<array{pid: int, detached: bool}>} $facts
     * @return list<array{string, string}>
     */
    public static function stateRows(array $facts): array
    {
        $state = $facts['state'];
        $release = $state['release'];
        $raw = $state['raw_body'];
        $last = $facts['last_status_request'];
        $children = array_map(
            static fn (array $c): string => $c['pid'] . ($c['detached'] ? ' (в своём сеансе)' : ''),
            $facts['children'],
        );
        return [
            ['Проблемы', $state['has_problems'] ? 'есть' : 'нет'],
            ['Домены', $state['problem_domains'] === [] ? '—' : implode(', ', $state['problem_domains'])],
            ['Метка последней проблемы', $state['last_new_problem_at'] ?? '—'],
            ['Звук уведомлений', $state['notifications_sound_enabled'] ? 'включён' : 'выключен'],
            ['Объявленный выпуск', $release === null ? 'нет'
                : $release['version'] . ' (цель: ' . self::given($release['target']) . ')'],
            ['Ответ на запрос состояния', $raw === null ? 'запись состояния'
                : ($raw === '' ? 'подменён: пустое тело' : 'подменён: «' . self::printable($raw) . '»')],
            ['Код ответа', (string) $state['status_code']],
            ['Последний запрос состояния', $last === null ? 'ещё не было' : $last->format('H:i:s, d.m.Y')],
            ['Запущенные процессы', $children === [] ? 'нет' : implode(', ', $children)],
        ];
    }

    /**
     * @param array{version: string, release_target: string} $env
     * @param array{state: array<string, mixed>, last_status_request: ?\DateTimeImmutable, children: list<array{pid: int, detached: bool}>} $facts
     */
    public static function dashboard(array $env, int $port, array $facts): string
    {
        $otherPort = $port === 65535 ? $port - 1 : $port + 1;
        $links = [
            ['link-local', '/about', 'Другая страница этого сервера', 'откроется в окне'],
            ['link-localhost', "http://localhost:$port/", 'Этот же адрес с именем localhost', 'откроется в браузере'],
            ['link-other-port', "http://127.0.0.1:$otherPort/", '127.0.0.1 на другом порту', 'откроется в браузере'],
            ['link-ipv6', "http://[::1]:$port/", 'Петлевой адрес IPv6', 'откроется в браузере'],
            ['link-https', 'https://example.org/', 'Внешний сайт по https', 'откроется в браузере'],
            ['link-blank', 'https://example.org/new-window', 'Ссылка в новом окне (target="_blank")', 'откроется в браузере', '_blank'],
            ['link-mailto', 'mailto:support@example.org', 'Письмо (mailto:)', 'не откроется'],
            ['link-file', 'file:///etc/hostname', 'Локальный файл (file:)', 'не откроется'],
        ];
        $linkRows = '';
        foreach ($links as $link) {
            [$id, $href, $label, $expected] = $link;
            $target = isset($link[4]) ? ' target="' . self::e($link[4]) . '"' : '';
            $linkRows .= '<li><a id="' . self::e($id) . '" href="' . self::e($href) . '"' . $target . '>'
                . self::e($label) . '</a> <span class="hint">' . self::e($expected) . '</span></li>';
        }

        $stateRows = '';
        foreach (self::stateRows($facts) as [$name, $value]) {
            $stateRows .= '<tr><th>' . self::e($name) . '</th><td>' . self::e($value) . '</td></tr>';
        }

        $version = self::e(self::given($env['version']));
        $target = self::e(self::given($env['release_target']));
        $releaseTarget = self::e($env['release_target']);
        $body = <<<HTML
<header>
  <h1>МАЛВЕК</h1>
  <p class="sub">Демонстрационный локальный сервер</p>
  <dl class="facts">
    <dt>Версия</dt><dd id="app-version">$version</dd>
    <dt>Цель выпуска</dt><dd id="release-target">$target</dd>
    <dt>Порт</dt><dd id="server-port">$port</dd>
  </dl>
</header>
<main class="dashboard">
  <div class="side">
    <section>
      <h2>Переходы</h2>
      <ul class="links">$linkRows</ul>
    </section>
    <section>
      <h2>Состояние для значка в трее</h2>
      <table id="tray-state">$stateRows</table>
      <p class="hint">Оболочка запрашивает <a id="link-tray-status" href="/api/tray-status">/api/tray-status</a> раз в 20 секунд; карточка обновляется сама каждые 2 секунды.</p>
      <p id="action-result" class="hint" aria-live="polite"></p>
    </section>
  </div>
  <div class="controls">
  <section>
    <h2>Проблемы</h2>
    <form id="form-problem" action="/api/demo/problem">
      <label>Домены через запятую <input id="input-domains" name="domains" value="a.example, b.example"></label>
      <label>Метка (пусто — новая) <input id="input-token" name="token"></label>
      <input type="hidden" name="back" value="1">
      <button id="button-problem">Сообщить о проблеме</button>
    </form>
    <form id="form-token" action="/api/demo/token">
      <label>Новая метка (пусто — текущее время) <input id="input-new-token" name="token"></label>
      <input type="hidden" name="back" value="1">
      <button id="button-token">Сменить метку</button>
    </form>
    <form id="form-clear" action="/api/demo/clear">
      <input type="hidden" name="back" value="1">
      <button id="button-clear">Снять проблемы</button>
    </form>
  </section>
  <section>
    <h2>Новая версия</h2>
    <form id="form-release" action="/api/demo/release">
      <label>Цель <input id="input-release-target" name="target" value="$releaseTarget"></label>
      <label>Версия <input id="input-release-version" name="version" value="0.3.0"></label>
      <input type="hidden" name="back" value="1">
      <button id="button-release">Объявить выпуск</button>
    </form>
    <form id="form-release-clear" action="/api/demo/release">
      <input type="hidden" name="clear" value="1">
      <input type="hidden" name="back" value="1">
      <button id="button-release-clear">Убрать выпуск</button>
    </form>
    <h2>Звук уведомлений</h2>
    <div class="row">
      <form id="form-sound-on" action="/api/demo/sound">
        <input type="hidden" name="on" value="1"><input type="hidden" name="back" value="1">
        <button id="button-sound-on">Включить</button>
      </form>
      <form id="form-sound-off" action="/api/demo/sound">
        <input type="hidden" name="on" value="0"><input type="hidden" name="back" value="1">
        <button id="button-sound-off">Выключить</button>
      </form>
    </div>
  </section>
  <section>
    <h2>Ответ на запрос состояния</h2>
    <form id="form-raw" action="/api/demo/raw">
      <label>Тело ответа как есть <input id="input-raw-body" name="body" value="{&quot;has_problems&quot;: " data-keep-empty></label>
      <input type="hidden" name="back" value="1">
      <button id="button-raw">Подменить ответ</button>
    </form>
    <form id="form-raw-clear" action="/api/demo/raw">
      <input type="hidden" name="back" value="1">
      <button id="button-raw-clear">Вернуть запись</button>
    </form>
    <form id="form-status-code" action="/api/demo/status-code">
      <label>Код ответа (200–599) <input id="input-status-code" name="code" type="number" min="200" max="599" value="500"></label>
      <input type="hidden" name="back" value="1">
      <button id="button-status-code">Задать код</button>
    </form>
    <form id="form-status-code-clear" action="/api/demo/status-code">
      <input type="hidden" name="code" value="200"><input type="hidden" name="back" value="1">
      <button id="button-status-code-clear">Вернуть 200</button>
    </form>
  </section>
  <section>
    <h2>Процессы сервера</h2>
    <p class="hint">Оболочка завершает их вместе с сервером, даже процесс в своём сеансе.</p>
    <div class="row">
      <form id="form-spawn" action="/api/demo/spawn">
        <input type="hidden" name="back" value="1">
        <button id="button-spawn">Запустить дочерний процесс</button>
      </form>
      <form id="form-spawn-detached" action="/api/demo/spawn">
        <input type="hidden" name="detach" value="1"><input type="hidden" name="back" value="1">
        <button id="button-spawn-detached">Запустить отделённый процесс</button>
      </form>
    </div>
    <h2>Сброс</h2>
    <form id="form-reset" action="/api/demo/reset">
      <input type="hidden" name="back" value="1">
      <button id="button-reset">Вернуть всё как было</button>
    </form>
  </section>
  </div>
</main>
<script>
  // The forms work without this script too (each sends the browser back here). With it, a form
  // is sent in the background, the page stays where it is, and the card is read again.
  const card = document.getElementById('tray-state');
  const result = document.getElementById('action-result');

  function render(rows) {
    card.replaceChildren(...rows.map(([name, value]) => {
      const row = document.createElement('tr');
      const th = document.createElement('th');
      const td = document.createElement('td');
      th.textContent = name;
      td.textContent = value;
      row.append(th, td);
      return row;
    }));
  }

  async function refresh() {
    try {
      const response = await fetch('/api/demo/summary', {cache: 'no-store'});
      if (response.ok) render((await response.json()).rows);
    } catch (e) {
      // The server is gone or busy: the card keeps what it showed.
    }
  }

  for (const form of document.querySelectorAll('form')) {
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const query = new URLSearchParams();
      for (const input of form.querySelectorAll('input')) {
        // An empty field means "choose for me": left out instead of sent as "".
        if (input.name === 'back' || (input.value.trim() === '' && !input.hasAttribute('data-keep-empty'))) continue;
        query.append(input.name, input.value);
      }
      try {
        const response = await fetch(form.getAttribute('action') + '?' + query, {cache: 'no-store'});
        const answer = await response.json();
        result.textContent = !response.ok ? 'Ошибка: ' + (answer.error || response.status)
          : answer.pid !== undefined ? 'Запущен процесс ' + answer.pid : 'Готово';
      } catch (e) {
        result.textContent = 'Сервер не ответил';
      }
      refresh();
    });
  }
  setInterval(refresh, 2000);
</script>
HTML;
        return self::layout('МАЛВЕК', $body);
    }

    // A raw body may hold any bytes; the card shows it as text.
    private static function printable(string $bytes): string
    {
        $text = mb_convert_encoding($bytes, 'UTF-8', 'UTF-8');
        return mb_strlen($text) > 60 ? mb_substr($text, 0, 60) . '…' : $text;
    }

    /** @param array{version: string, release_target: string} $env */
    public static function about(array $env): string
    {
        $version = self::e($env['version']);
        return self::layout('О программе — МАЛВЕК', <<<HTML
<header><h1>МАЛВЕК</h1><p class="sub">О программе</p></header>
<main><section>
  <p id="about-text">Это вторая страница локального сервера. Переход сюда остался в окне приложения.</p>
  <p>Версия $version.</p>
  <p><a id="link-home" href="/">На главную</a></p>
</section></main>
HTML);
    }

    public static function notFound(string $path): string
    {
        $path = self::e($path);
        return self::layout('Не найдено — МАЛВЕК', <<<HTML
<header><h1>МАЛВЕК</h1><p class="sub">Страница не найдена</p></header>
<main><section><p>Адреса <code>$path</code> нет.</p><p><a id="link-home" href="/">На главную</a></p></section></main>
HTML);
    }

    // What a request without the launch secret, or with a foreign Host or Origin, is shown.
    public static function forbidden(): string
    {
        return self::layout('Доступ закрыт — МАЛВЕК', <<<HTML
<header><h1>МАЛВЕК</h1><p class="sub">Доступ закрыт</p></header>
<main><section><p>Откройте приложение из окна МАЛВЕК</p></section></main>
HTML);
    }

    private static function layout(string $title, string $body): string
    {
        $title = self::e($title);
        return <<<HTML
<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>$title</title>
<style>
  :root { color-scheme: light; --accent: #1f5fa8; --muted: #667085; --line: #e4e7ec; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 14px/1.45 system-ui, "Segoe UI", Roboto, sans-serif; color: #1d2939; background: #f5f7fa; }
  header { padding: 14px 32px; background: var(--accent); color: #fff; display: flex; flex-wrap: wrap; align-items: baseline; gap: 6px 24px; }
  header h1 { margin: 0; font-size: 26px; letter-spacing: 0.08em; }
  .sub { margin: 0; opacity: 0.85; }
  .facts { display: grid; grid-auto-flow: column; grid-template-rows: auto; gap: 2px 10px; margin: 0; }
  .facts dt { opacity: 0.8; } .facts dd { margin: 0; font-weight: 600; }
  /* The card grows with what it shows; the controls keep their places beside it. */
  main { display: grid; gap: 14px; padding: 14px 32px; }
  main.dashboard { grid-template-columns: minmax(340px, 420px) 1fr; align-items: start; }
  .side { display: grid; gap: 14px; }
  .controls { display: grid; grid-template-columns: repeat(auto-fit, minmax(340px, 1fr)); gap: 14px; align-items: start; }
  section { background: #fff; border: 1px solid var(--line); border-radius: 10px; padding: 12px 18px; }
  h2 { margin: 0 0 8px; font-size: 16px; }
  h2:not(:first-child) { margin-top: 12px; }
  .row { display: flex; flex-wrap: wrap; gap: 8px; }
  table { border-collapse: collapse; width: 100%; }
  th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--line); vertical-align: top; }
  th { font-weight: 500; color: var(--muted); width: 45%; }
  td { word-break: break-all; }
  .links { margin: 0; padding-left: 18px; } .links li { margin: 4px 0; }
  .hint { color: var(--muted); font-size: 13px; }
  a { color: var(--accent); }
  form { display: flex; flex-wrap: wrap; gap: 8px; align-items: end; margin: 0 0 8px; }
  label { display: flex; flex-direction: column; font-size: 13px; color: var(--muted); }
  input { font: inherit; padding: 4px 8px; border: 1px solid #d0d5dd; border-radius: 6px; min-width: 160px; }
  button { font: inherit; padding: 5px 14px; border: 0; border-radius: 6px; background: var(--accent); color: #fff; cursor: pointer; }
  button:hover { filter: brightness(1.1); }
</style>
</head>
<body>
$body
</body>
</html>

HTML;
    }

    private static function e(string $text): string
    {
        return htmlspecialchars($text, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8');
    }
}
