#!/usr/bin/env python3
"""The layering check on small trees: each breach is found and its include
line printed; a clean tree passes."""
import sys
import tempfile
import unittest
from pathlib import Path

# The check itself lives beside this file.
sys.path.insert(0, str(Path(__file__).parent))
import layering_check as layering  # noqa: E402


SCRATCH = tempfile.TemporaryDirectory()


def tree(files: dict) -> Path:
    root = Path(tempfile.mkdtemp(dir=SCRATCH.name))
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text, encoding="utf-8")
    return root


CLEAN = {
    "CMakeLists.txt": "add_subdirectory(tests/kit)\n",
    "src/archive/reports.h": '#include "files/file_io.h"\n',
    "src/app/shell.cpp": '#include "app/shell.h"\n#include "modem/modem_commands.h"\n',
    "src/ui/main.cpp": '#include "app/shell.h"\n',
    "src/app/CMakeLists.txt": "target_link_libraries(kvarol_app PUBLIC kvarol_modem)\n",
    "tools/CMakeLists.txt": "target_link_libraries(kvarol_sim PUBLIC kvarol_core kvarol_simkit)\n",
    "tools/sim/main.cpp": '#include "simkit/archive_builder.h"\n#include "records/records_time.h"\n',
    "tools/simkit/archive_builder.h": "\n",
    "src/records/records_time.h": "\n",
    "tests/records/model_testing.h": "\n",
    "tests/kit/fake_instrument.h": "\n",
    "tests/kit/CMakeLists.txt": "target_link_libraries(kvarol_testkit PUBLIC kvarol_simkit)\n",
}


class LayeringCheck(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        self.assertEqual(layering.check(tree(CLEAN)), [])

    def test_each_breach_is_found_with_its_line(self):
        cases = [
            ("upward include", {"src/archive/decode.h": '#include "app/run_state.h"\n'},
             'src/archive/decode.h:1: #include "app/run_state.h"'),
            ("views using exchange", {"src/views/graph.cpp": '\n#include "exchange/value_format.h"\n'},
             'src/views/graph.cpp:2: #include "exchange/value_format.h"'),
            ("exchange using modem", {"src/exchange/x.h": '#include "modem/modem_archive.h"\n'},
             "exchange may not include from modem"),
            ("records using the line", {"src/records/store.cpp": '#include "serial/port.h"\n'},
             "records may not include from serial"),
            ("a folder outside the order", {"src/window/x.h": "\n"}, "src/window is not in the layering"),
            ("a message worded in the ports",
             {"src/serial/port.cpp": 'return "порт " + name + " занят";\n'},
             "src/serial/port.cpp:1"),
            ("a caption quoted in a comment of the modem",
             {"src/modem/call.h": 'int n;\n// "Отмена" hangs up\n'},
             "src/modem/call.h:2"),
            ("the kit in a product library",
             {"src/app/CMakeLists.txt": "target_link_libraries(kvarol_app PUBLIC kvarol_testkit)\n"},
             "src/app/CMakeLists.txt:1"),
            ("the kit in the command-line program",
             {"tools/CMakeLists.txt": "target_link_libraries(kvarol232-cli PRIVATE kvarol_core kvarol_testkit)\n"},
             "tools/CMakeLists.txt:1"),
            ("the kit in the simulator",
             {"tools/sim/CMakeLists.txt": "target_link_libraries(kvarol_sim PUBLIC kvarol_testkit)\n"},
             "tools/sim/CMakeLists.txt:1"),
            ("a kit header in the simulator",
             {"tools/sim/instrument.cpp": '#include "kit/fake_instrument.h"\n'},
             "tools/sim/instrument.cpp:1"),
            ("a records test header in the simulator's kit",
             {"tools/simkit/model.cpp": '#include "records/model_testing.h"\n'},
             "tools/simkit/model.cpp:1"),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                problems = layering.check(tree({**CLEAN, **files}))
                self.assertTrue(any(expected in p for p in problems), problems)

    def test_texts_of_the_documents_pass(self):
        files = {"src/archive/reports.cpp": 'out += "Расход";\n',
                 "src/views/graph.cpp": '// the caption "Расход"\n'}
        self.assertEqual(layering.check(tree({**CLEAN, **files})), [])

    def test_folders_that_include_each_other_are_named(self):
        problems = layering.check(tree({**CLEAN, "src/modem/a.h": '#include "exchange/b.h"\n',
                                        "src/exchange/b.h": '#include "modem/a.h"\n'}))
        self.assertTrue(any("exchange and modem include each other" in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
