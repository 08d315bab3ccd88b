"""The README's build, -DZANO_BUILD_TESTS=OFF, makes the program and what it is made of: no
benchmark, test double, test module, test roots or link check; and the program builds as a
target of its own with CMake's default generator too."""

from __future__ import annotations

import os
import re
import subprocess

from support import SOURCE_DIR

# The program, the libraries of its layers, the root certificates and update key it carries,
# the folder-less web-process stand-in, and the generator that packs the local page into it.
PRODUCT_TARGETS = {
    "zano-desktop", "zano_url", "zano_platform", "zano_core", "zano_gtk", "zano_roots", "zano_update_key",
    "zano_web_process_none", "embed_webui",
}


def test_the_build_without_tests_makes_the_program_alone(tmp_path):
    configured = subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(tmp_path), "-G", "Ninja",
                                 "-DZANO_BUILD_TESTS=OFF"], capture_output=True, text=True, timeout=300)
    assert configured.returncode == 0, configured.stderr
    # Everything the default build compiles, by target, as Ninja's graph has it.
    graph = subprocess.run(["ninja", "-C", str(tmp_path), "-t", "inputs", "all"], capture_output=True, text=True,
                           timeout=120)
    assert graph.returncode == 0, graph.stderr
    built = set(re.findall(r"^cmake_object_order_depends_target_(\S+)$", graph.stdout, re.MULTILINE))
    assert built == PRODUCT_TARGETS


def test_the_program_builds_alone_with_the_makefile_generator(tmp_path):
    # Unix Makefiles give each directory's targets only that directory's rules: a source that a
    # rule of another directory makes is found only when the target waits for that rule's own
    # target. Ninja sees one graph and would hide such a gap, hence the default generator here,
    # a fresh tree and the one target.
    configured = subprocess.run(["cmake", "-S", str(SOURCE_DIR), "-B", str(tmp_path), "-G", "Unix Makefiles",
                                 "-DZANO_BUILD_TESTS=OFF"], capture_output=True, text=True, timeout=300)
    assert configured.returncode == 0, configured.stderr
    # A few jobs only (CTest counts them for this test): the end-to-end tests run beside this
    # build, and their real input has to reach pages that are not starved of the processor.
    built = subprocess.run(["cmake", "--build", str(tmp_path), "--target", "zano-desktop", "-j",
                            str(min(3, len(os.sched_getaffinity(0))))], capture_output=True, text=True, timeout=1200)
    assert built.returncode == 0, built.stdout[-3000:] + built.stderr[-3000:]
    assert os.access(tmp_path / "zano-desktop", os.X_OK)
