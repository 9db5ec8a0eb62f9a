<?php

declare(strict_types=1);

namespace Malvek\Demo;

// A request the server refuses, with the status to answer it with.
final class HttpError extends \RuntimeException
{
    public function __construct(public readonly int $status, string $message)
    {
        parent::__construct($message);
    }
}
