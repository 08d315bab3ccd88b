"""The README's build, -DZANO_BUILD_TESTS=OFF, makes the program and what it is made of: no
benchmark, test double, test module, test roots or link check."""

from __future__ import annotations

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
