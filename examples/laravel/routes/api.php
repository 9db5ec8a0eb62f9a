<?php

use App\Models\Note;
use Illuminate\Support\Facades\Route;

// The status record the shell's tray asks for every 20 s.
Route::get('/tray-status', fn () => response()->json([
    'has_problems' => false,
    'problem_domains' => [],
    'notifications_sound_enabled' => true,
    'notes' => Note::count(),
]));
