<?php

namespace App\Http\Controllers;

use App\Models\Note;
use Illuminate\Http\Request;
use Illuminate\Routing\Controller;

class NoteController extends Controller
{
    public function index()
    {
        return view('notes', ['notes' => Note::latest('id')->limit(50)->get()]);
    }

    public function store(Request $request)
    {
        $fields = $request->validate(['text' => 'required|string|max:500']);
        Note::create($fields);
        return redirect('/')->with('saved', true);
    }
}
