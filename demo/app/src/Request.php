<?php

declare(strict_types=1);

namespace Malvek\Demo;

final class Request
{
    /**
     * @param array<string, string> $query
     * @param array<string, string> $headers keyed by lower-case name
     */
    public function __construct(
        public readonly string $method,
        public readonly string $target,
        public readonly string $path,
        public readonly array $query,
        public readonly array $headers,
        public readonly string $body,
    ) {
    }
}
