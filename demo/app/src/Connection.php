<?php

declare(strict_types=1);

namespace Malvek\Demo;

// One client connection: it reads until a whole request has arrived, answers it and closes.
final class Connection
{
    private const MAX_REQUEST_BYTES = 1 << 20;

    private string $input = '';
    private ?string $output = null;
    private bool $closed = false;
    private float $lastActivity;

    /** @param resource $socket */
    public function __construct(public readonly mixed $socket, private readonly Routes $routes)
    {
        stream_set_blocking($socket, false);
        // Unbuffered reads, so that stream_select sees every byte that is still waiting.
        stream_set_read_buffer($socket, 0);
        $this->lastActivity = microtime(true);
    }

    public function wantsRead(): bool
    {
        return !$this->closed && $this->output === null;
    }

    public function wantsWrite(): bool
    {
        return !$this->closed && $this->output !== null;
    }

    public function isClosed(): bool
    {
        return $this->closed;
    }

    public function lastActivity(): float
    {
        return $this->lastActivity;
    }

    public function onReadable(): void
    {
        $data = @fread($this->socket, 65536);
        if ($data === false || $data === '') {
            if ($data === false || feof($this->socket)) {
                $this->close();  // the peer left before finishing a request: nothing to answer
            }
            return;
        }
        $this->lastActivity = microtime(true);
        $this->input .= $data;

        try {
            $request = RequestParser::parse($this->input, self::MAX_REQUEST_BYTES);
            if ($request === null) {
                return;
            }
            $response = $this->routes->handle($request);
            $headOnly = $request->method === 'HEAD';
        } catch (HttpError $e) {
            $response = Response::json($e->status, ['error' => $e->getMessage()]);
            $headOnly = false;
        } catch (\Throwable $e) {
            Console::error('request failed: ' . $e->getMessage());
            $response = Response::json(500, ['error' => 'internal error']);
            $headOnly = false;
        }
        $this->input = '';
        $this->output = $response->toBytes($headOnly);
        $this->onWritable();  // most answers fit the socket buffer at once
    }

    public function onWritable(): void
    {
        if ($this->output === null || $this->closed) {
            return;
        }
        $written = @fwrite($this->socket, $this->output);
        if ($written === false) {
            $this->close();
            return;
        }
        if ($written > 0) {
            $this->lastActivity = microtime(true);
            $this->output = (string) substr($this->output, $written);
        }
        if ($this->output === '') {
            $this->close();
        }
    }

    public function close(): void
    {
        if (!$this->closed) {
            $this->closed = true;
            @fclose($this->socket);
        }
    }
}
