<?php

declare(strict_types=1);

namespace Malvek\Demo;

final class RequestParser
{
    // Returns the request once all of it is in $buffer, null while more is to come; throws an
    // HttpError for a request that can never be served.
    public static function parse(string $buffer, int $limit): ?Request
    {
        $headEnd = strpos($buffer, "\r\n\r\n");
        if ($headEnd === false) {
            if (strlen($buffer) > $limit) {
                throw new HttpError(431, 'request head too large');
            }
            return null;
        }

        $lines = explode("\r\n", substr($buffer, 0, $headEnd));
        if (!preg_match('#^([A-Z]+) (\S+) HTTP/1\.[01]$#', array_shift($lines), $m)) {
            throw new HttpError(400, 'malformed request line');
        }
        [, $method, $target] = $m;

        $headers = [];
        foreach ($lines as $line) {
            $colon = strpos($line, ':');
            if ($colon === false || $colon === 0) {
                throw new HttpError(400, 'malformed header line');
            }
            $headers[strtolower(substr($line, 0, $colon))] = trim(substr($line, $colon + 1));
        }

        if (isset($headers['transfer-encoding'])) {
            throw new HttpError(501, 'transfer encodings are not supported');
        }
        $length = $headers['content-length'] ?? '0';
        if (!ctype_digit($length)) {
            throw new HttpError(400, 'malformed Content-Length');
        }
        if ((int) $length > $limit) {
            throw new HttpError(413, 'request body too large');
        }
        $bodyStart = $headEnd + 4;
        if (strlen($buffer) - $bodyStart < (int) $length) {
            return null;
        }

        $url = parse_url($target);
        if ($url === false || ($target[0] !== '/' && !isset($url['scheme']))) {
            throw new HttpError(400, 'malformed request target');
        }
        $query = [];
        parse_str($url['query'] ?? '', $query);

        return new Request(
            $method,
            $target,
            rawurldecode($url['path'] ?? '/'),
            $query,
            $headers,
            substr($buffer, $bodyStart, (int) $length),
        );
    }
}
