#!/usr/bin/env python3
"""The app developer's guide shows only code that CI runs: each code block of its Laravel and
plain-PHP sections, and every block that names its source, is that example file's text.

    check_guide.py SOURCE_DIR
"""
import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(sys.argv[1])
del sys.argv[1:2]
GUIDE = ROOT / "docs" / "your-app.md"
EXAMPLE_SECTIONS = ("## A plain PHP app", "## A Laravel app")
SOURCE_NOTE = re.compile(r"^From \[`([^`]+)`\]\(\.\./([^)]+)\):$")


def code_blocks(text):
    """(section heading, the nearest non-empty line before the block, the block's text)."""
    section, before, block, blocks = "", "", None, []
    for line in text.splitlines():
        if block is not None:
            if line.startswith("```"):
                blocks.append((section, before, "\n".join(block)))
                block = None
            else:
                block.append(line)
        elif line.startswith("```"):
            block = []
        else:
            if line.startswith("## "):
                section = line
            if line.strip():
                before = line
    return blocks


class Guide(unittest.TestCase):
    blocks = code_blocks(GUIDE.read_text())

    def test_every_example_section_is_there_and_shows_code(self):
        sections = {section for section, _, _ in self.blocks}
        for heading in EXAMPLE_SECTIONS:
            self.assertIn(heading, sections)

    def test_each_block_of_the_example_sections_names_its_example_file(self):
        for section, before, _ in self.blocks:
            if section in EXAMPLE_SECTIONS:
                with self.subTest(section=section, before=before):
                    self.assertRegex(before, SOURCE_NOTE)

    def test_each_block_that_names_a_file_is_that_files_text(self):
        named = [(before, block) for _, before, block in self.blocks if SOURCE_NOTE.match(before)]
        self.assertTrue(named)
        for before, block in named:
            shown, linked = SOURCE_NOTE.match(before).groups()
            with self.subTest(file=shown):
                self.assertEqual(shown, linked, "the link leads to the file it names")
                self.assertTrue(shown.startswith("examples/"), "only example files, which CI runs")
                source = (ROOT / shown).read_text()
                self.assertIn(block + "\n", source + "\n", f"the guide's copy of {shown} differs from the file")


if __name__ == "__main__":
    unittest.main(verbosity=2)
