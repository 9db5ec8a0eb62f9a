<?php

declare(strict_types=1);

namespace Malvek\Demo;

final class Response
{
    private const REASONS = [
        200 => 'OK', 201 => 'Created', 204 => 'No Content', 303 => 'See Other', 400 => 'Bad Request', 403 => 'Forbidden',
        404 => 'Not Found', 405 => 'Method Not Allowed', 413 => 'Content Too Large',
        431 => 'Request Header Fields Too Large', 500 => 'Internal Server Error',
        501 => 'Not Implemented', 502 => 'Bad Gateway', 503 => 'Service Unavailable',
    ];

    /** @param array<string, string> $headers */
    public function __construct(
        public readonly int $status,
        public readonly string $body,
        public readonly array $headers = [],
    ) {
    }

    public static function json(int $status, mixed $value): self
    {
        return new self($status, self::encode($value) . "\n", ['Content-Type' => 'application/json']);
    }

    public static function html(int $status, string $html): self
    {
        return new self($status, $html, ['Content-Type' => 'text/html; charset=utf-8']);
    }

    public static function redirect(string $location): self
    {
        return new self(303, '', ['Location' => $location]);
    }

    public static function encode(mixed $value): string
    {
        return json_encode($value, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_THROW_ON_ERROR);
    }

    public function toBytes(bool $headOnly = false): string
    {
        $reason = self::REASONS[$this->status] ?? 'Status';
        $head = "HTTP/1.1 {$this->status} $reason\r\n";
        $headers = $this->headers + [
            'Content-Length' => (string) strlen($this->body),
            'Cache-Control' => 'no-store',
            'Connection' => 'close',
        ];
        foreach ($headers as $name => $value) {
            $head .= "$name: $value\r\n";
        }
        return $head . "\r\n" . ($headOnly ? '' : $this->body);
    }
}
