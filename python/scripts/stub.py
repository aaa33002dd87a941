"""Writes the package's type stub: the template (python/zub/__init__.pyi) with each line
"#: options of the analysis", "#: options of the streamed analysis", "#: factors of the
synthesis" or "#: factors of the streamed synthesis" replaced by the keywords that the
option table gives that call, as its live signature takes them.
    stub.py TEMPLATE OUT     (OUT in the built package, whose zub it imports)"""
import pathlib
import re
import sys

template, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
sys.path.insert(0, str(out.parent.parent))
import zub  # noqa: E402  (the package just built)

SELECTIONS = {
    "options of the analysis": dict(program="c"),
    "options of the streamed analysis": dict(program="c", streamed=True),
    "factors of the synthesis": dict(program="d", factors=True),
    "factors of the streamed synthesis": dict(program="d", factors=True, streamed=True),
}


def keyword(r):
    kind = "int" if r["kind"] == "int" else "float"
    default = zub._keyword_default(r)
    return f"{r['name']}: {f'Optional[{kind}]' if default is None else kind} = {default!r}"


lines = []
for line in template.read_text().splitlines():
    m = re.fullmatch(r"(\s*)#: (.+)", line)
    if m and m.group(2) in SELECTIONS:
        lines += [f"{m.group(1)}{keyword(r)}," for r in zub._table_rows(**SELECTIONS[m.group(2)])]
    else:
        lines.append(line)
text = "\n".join(lines) + "\n"
if not out.exists() or out.read_text() != text:
    out.write_text(text)
