<?php

declare(strict_types=1);

namespace Malvek\Demo;

// What the tray-status endpoint reports. The record itself is kept in a JSON file under the
// data folder so that it survives a restart, as a real server's would; the two test overrides
// (a raw body, a status code) live in memory only.
final class DemoState
{
    private const RECORD_KEYS = [
        'has_problems', 'problem_domains', 'last_new_problem_at', 'notifications_sound_enabled', 'release',
    ];

    /** @var array<string, mixed> */
    private array $record;
    private ?string $rawBody = null;
    private int $statusCode = 200;

    /** @param array{version: string, release_target: string} $environment */
    public function __construct(private readonly string $file, private readonly array $environment)
    {
        $this->record = self::defaults();
        $this->load();
    }

    /** @return array<string, mixed> */
    public static function defaults(): array
    {
        return [
            'has_problems' => false,
            'problem_domains' => [],
            'last_new_problem_at' => null,
            'notifications_sound_enabled' => true,
            'release' => null,
        ];
    }

    /** @return array<string, mixed> */
    public function trayStatus(): array
    {
        return $this->record;
    }

    public function rawBody(): ?string
    {
        return $this->rawBody;
    }

    public function statusCode(): int
    {
        return $this->statusCode;
    }

    /** @return array<string, mixed> the record and the overrides */
    public function snapshot(): array
    {
        return $this->record + ['raw_body' => $this->rawBody, 'status_code' => $this->statusCode];
    }

    // Applies every change of a JSON object or none: an unknown key or a value of the wrong type
    // refuses the whole object.
    /** @param array<mixed> $changes */
    public function merge(array $changes): void
    {
        foreach ($changes as $key => $value) {
            self::check((string) $key, $value);
        }
        foreach ($changes as $key => $value) {
            match ($key) {
                'raw_body' => $this->rawBody = $value,
                'status_code' => $this->statusCode = $value,
                'release' => $this->record['release'] = $value === null ? null : self::release($value),
                default => $this->record[$key] = $value,
            };
        }
        $this->save();
    }

    /** @param list<string> $domains */
    public function raiseProblem(array $domains, ?string $token): void
    {
        $this->record['has_problems'] = true;
        $this->record['problem_domains'] = $domains;
        $this->record['last_new_problem_at'] = $token ?? $this->freshToken();
        $this->save();
    }

    // The token of the newest problem stays: clearing ends the problems, it does not rewrite history.
    public function clearProblems(): void
    {
        $this->record['has_problems'] = false;
        $this->record['problem_domains'] = [];
        $this->save();
    }

    public function changeToken(?string $token): void
    {
        $this->record['last_new_problem_at'] = $token ?? $this->freshToken();
        $this->save();
    }

    public function announceRelease(string $target, string $version, ?string $installed, ?string $url): void
    {
        $this->record['release'] = [
            'target' => $target,
            'version' => $version,
            'installed_version' => $installed ?? $this->environment['version'],
            'release_url' => $url ?? 'https://example.org/releases/' . rawurlencode($version),
        ];
        $this->save();
    }

    public function withdrawRelease(): void
    {
        $this->record['release'] = null;
        $this->save();
    }

    public function setSound(bool $enabled): void
    {
        $this->record['notifications_sound_enabled'] = $enabled;
        $this->save();
    }

    public function setRawBody(?string $body): void
    {
        $this->rawBody = $body;
    }

    public function setStatusCode(int $status): void
    {
        self::check('status_code', $status);
        $this->statusCode = $status;
    }

    public function reset(): void
    {
        $this->record = self::defaults();
        $this->rawBody = null;
        $this->statusCode = 200;
        $this->save();
    }

    private function freshToken(): string
    {
        $token = (new \DateTimeImmutable())->format('Y-m-d\TH:i:s.uP');
        // Two problems in one microsecond still get tokens of their own.
        return $token === $this->record['last_new_problem_at'] ? $token . '#' . bin2hex(random_bytes(3)) : $token;
    }

    private static function check(string $key, mixed $value): void
    {
        $valid = match ($key) {
            'has_problems', 'notifications_sound_enabled' => is_bool($value),
            'problem_domains' => is_array($value) && array_is_list($value)
                && array_filter($value, static fn ($d) => !is_string($d)) === [],
            'last_new_problem_at', 'raw_body' => $value === null || is_string($value),
            'release' => $value === null || self::isRelease($value),
            'status_code' => is_int($value) && $value >= 200 && $value <= 599,
            default => throw new HttpError(400, "unknown key: $key"),
        };
        if (!$valid) {
            throw new HttpError(400, "invalid value for $key");
        }
    }

    private static function isRelease(mixed $value): bool
    {
        if (!is_array($value) || !is_string($value['target'] ?? null) || !is_string($value['version'] ?? null)) {
            return false;
        }
        foreach (['installed_version', 'release_url'] as $optional) {
            if (isset($value[$optional]) && !is_string($value[$optional])) {
                return false;
            }
        }
        return array_diff(array_keys($value), ['target', 'version', 'installed_version', 'release_url']) === [];
    }

    /** @param array<string, ?string> $value */
    private static function release(array $value): array
    {
        return [
            'target' => $value['target'],
            'version' => $value['version'],
            'installed_version' => $value['installed_version'] ?? null,
            'release_url' => $value['release_url'] ?? null,
        ];
    }

    private function load(): void
    {
        if (!is_file($this->file)) {
            return;
        }
        $saved = json_decode((string) @file_get_contents($this->file), true);
        try {
            if (!is_array($saved)) {
                throw new HttpError(400, 'not a JSON object');
            }
            $saved = array_intersect_key($saved, array_flip(self::RECORD_KEYS));
            foreach ($saved as $key => $value) {
                self::check($key, $value);
            }
            foreach ($saved as $key => $value) {
                $this->record[$key] = $key === 'release' && $value !== null ? self::release($value) : $value;
            }
        } catch (HttpError $e) {
            Console::error("ignoring the saved state in {$this->file}: {$e->getMessage()}");
        }
    }

    private function save(): void
    {
        try {
            Files::writeAtomically($this->file, json_encode(
                $this->record,
                JSON_PRETTY_PRINT | JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_THROW_ON_ERROR,
            ) . "\n");
        } catch (\RuntimeException | \JsonException $e) {
            // The answer still reflects the change; only the next restart would forget it.
            Console::error('cannot save the state: ' . $e->getMessage());
        }
    }
}
