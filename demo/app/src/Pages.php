<?php

declare(strict_types=1);

namespace Malvek\Demo;

// The server's pages: self-contained HTML (inline style and script, nothing fetched from outside).
final class Pages
{
    /**
     * @param array{version: string, release_target: string} $env
     * @param array<string, mixed> $state
     */
    public static function dashboard(array $env, int $port, array $state): string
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

        $release = $state['release'];
        $domains = $state['problem_domains'] === [] ? '—' : implode(', ', $state['problem_domains']);
        $rows = [
            'Проблемы' => $state['has_problems'] ? 'есть' : 'нет',
            'Домены' => $domains,
            'Метка последней проблемы' => $state['last_new_problem_at'] ?? '—',
            'Звук уведомлений' => $state['notifications_sound_enabled'] ? 'включён' : 'выключен',
            'Объявленный выпуск' => $release === null ? '—' : $release['version'] . ' (' . $release['target'] . ')',
        ];
        if ($state['raw_body'] !== null) {
            $rows['Подменённый ответ'] = $state['raw_body'];
        }
        if ($state['status_code'] !== 200) {
            $rows['Код ответа'] = (string) $state['status_code'];
        }
        $stateRows = '';
        foreach ($rows as $name => $value) {
            $stateRows .= '<tr><th>' . self::e($name) . '</th><td>' . self::e((string) $value) . '</td></tr>';
        }

        $version = self::e($env['version']);
        $target = self::e($env['release_target']);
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
<main>
  <section>
    <h2>Состояние для значка в трее</h2>
    <table id="tray-state">$stateRows</table>
    <p class="hint">Оболочка запрашивает <a id="link-tray-status" href="/api/tray-status">/api/tray-status</a> раз в 20 секунд.</p>
  </section>
  <section>
    <h2>Переходы</h2>
    <ul class="links">$linkRows</ul>
  </section>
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
      <label>Цель <input id="input-release-target" name="target" value="$target"></label>
      <label>Версия <input id="input-release-version" name="version" value="0.3.0"></label>
      <input type="hidden" name="back" value="1">
      <button id="button-release">Объявить выпуск</button>
    </form>
    <form id="form-release-clear" action="/api/demo/release">
      <input type="hidden" name="clear" value="1">
      <input type="hidden" name="back" value="1">
      <button id="button-release-clear">Убрать выпуск</button>
    </form>
  </section>
  <section>
    <h2>Звук уведомлений</h2>
    <form id="form-sound-on" action="/api/demo/sound">
      <input type="hidden" name="on" value="1"><input type="hidden" name="back" value="1">
      <button id="button-sound-on">Включить</button>
    </form>
    <form id="form-sound-off" action="/api/demo/sound">
      <input type="hidden" name="on" value="0"><input type="hidden" name="back" value="1">
      <button id="button-sound-off">Выключить</button>
    </form>
  </section>
</main>
<script>
  // An empty field means "choose for me": leave it out of the request instead of sending "".
  for (const form of document.querySelectorAll('form')) {
    form.addEventListener('submit', () => {
      for (const input of form.querySelectorAll('input')) {
        if (input.value.trim() === '') input.disabled = true;
      }
    });
  }
</script>
HTML;
        return self::layout('МАЛВЕК', $body);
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
  body { margin: 0; font: 15px/1.5 system-ui, "Segoe UI", Roboto, sans-serif; color: #1d2939; background: #f5f7fa; }
  header { padding: 24px 40px; background: var(--accent); color: #fff; }
  header h1 { margin: 0; font-size: 28px; letter-spacing: 0.08em; }
  .sub { margin: 4px 0 12px; opacity: 0.85; }
  .facts { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; margin: 0; }
  .facts dt { opacity: 0.8; } .facts dd { margin: 0; font-weight: 600; }
  main { display: grid; grid-template-columns: repeat(auto-fit, minmax(380px, 1fr)); gap: 20px; padding: 24px 40px; }
  section { background: #fff; border: 1px solid var(--line); border-radius: 10px; padding: 16px 20px; }
  h2 { margin: 0 0 12px; font-size: 17px; }
  table { border-collapse: collapse; width: 100%; }
  th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--line); vertical-align: top; }
  th { font-weight: 500; color: var(--muted); width: 45%; }
  td { word-break: break-all; }
  .links { margin: 0; padding-left: 18px; } .links li { margin: 4px 0; }
  .hint { color: var(--muted); font-size: 13px; }
  a { color: var(--accent); }
  form { display: flex; flex-wrap: wrap; gap: 8px; align-items: end; margin: 0 0 12px; }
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
