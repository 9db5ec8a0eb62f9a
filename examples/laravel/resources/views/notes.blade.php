<!doctype html>
<html lang="ru">
<head>
    <meta charset="utf-8">
    <title>Заметки</title>
    <style>
        body { margin: 0; min-height: 100vh; background: #1f4e79; color: #fff; font: 16px sans-serif; }
        main { max-width: 40em; margin: 0 auto; padding: 2em; }
        input[type=text] { width: 70%; font-size: 1.1em; padding: .3em; }
        li { margin: .3em 0; }
    </style>
</head>
<body>
<main>
    <h1>Заметки</h1>
    @if (session('saved'))
        <p id="saved">Сохранено.</p>
    @endif
    @error('text')
        <p id="error">{{ $message }}</p>
    @enderror
    <form method="post" action="/notes">
        @csrf
        <input type="text" name="text" autofocus required maxlength="500" placeholder="Новая заметка">
        <button type="submit">Добавить</button>
    </form>
    <ul id="notes">
        @foreach ($notes as $note)
            <li>{{ $note->text }}</li>
        @endforeach
    </ul>
</main>
</body>
</html>
