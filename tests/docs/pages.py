#!/usr/bin/env python3
"""The README and the docs/ pages, checked as a reader meets them.

  pages.py links TOP           every relative link and #anchor between the
                               pages resolves, every page is reachable from
                               the README, every file of the tree that a
                               page names in code exists, and the README's
                               map names what the tree holds
  pages.py tour TOP BUILD PD   runs the README's tour as written, in a
                               folder of its own laid out as the top of the
                               tree, with BUILD as its build/release; PD is
                               Pd's program, or empty where the build's
                               externals cannot be loaded
  pages.py page-state LOG      (run by the tour) waits until the control page
                               named in LOG shows the controller's move
"""
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

FENCE = re.compile(r'^```.*?^```[ \t]*$', re.S | re.M)
CODE_SPAN = re.compile(r'`[^`\n]*`')
LINK = re.compile(r'!?\[([^\]]*)\]\(([^)\s]+)\)')
# A path in the tree as the pages name it in code: `tests/live/page_test.cpp`,
# `tests/*/reference_test.cpp`, `orvel~/`. A part in capitals is a placeholder
# (`BUILD/bin/norvakit`, a benchmark's `PLUGIN/PATH/CHAIN/K`), not a file.
TREE_PATH = re.compile(r'(?<![\w/.~-])((?:tests|bench|tools|cli|live|engine|embedded|kernel|host|lv2|pd|'
                       r'examples|docs|orvel~|halmo~|octel~|poly\.halmo~|poly\.orvel~|\.ci)/[\w.~*+/-]*)')
HEADING = re.compile(r'^(#{1,6})[ \t]+(.+?)[ \t]*#*[ \t]*$', re.M)


def prose(text):
    """The text a reader sees as links and headings: no code blocks."""
    return FENCE.sub('', text)


def slugs(text):
    """The anchors that the headings of a Markdown page get, as GitHub forms
    them: lower case, markup and punctuation dropped, spaces as hyphens, and
    a repeated anchor numbered."""
    seen, out = {}, set()
    for m in HEADING.finditer(prose(text)):
        words = re.sub(r'[^\w\- ]', '', m.group(2).replace('`', '').lower())
        slug = words.replace(' ', '-')
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else f'{slug}-{n}')
    return out


def pages(top):
    top = os.path.abspath(top)
    found = [os.path.join(top, 'README.md'), os.path.join(top, 'GLOSSARY.md')]
    docs = os.path.join(top, 'docs')
    found += sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith('.md'))
    return [p for p in found if os.path.exists(p)]


def broken_links(top):
    """Each link that leads nowhere, as 'page: target (why)'; the pages
    linked to; how many links were checked."""
    top = os.path.abspath(top)
    problems, linked, count = [], set(), 0
    anchors = {}
    for page in pages(top):
        text = CODE_SPAN.sub('code', prose(open(page, encoding='utf-8').read()))
        here = os.path.relpath(page, top)
        for m in LINK.finditer(text):
            target = m.group(2)
            if re.match(r'^[a-z][a-z0-9+.-]*:', target):
                continue  # a web address: not ours to check here
            count += 1
            path, _, anchor = target.partition('#')
            dest = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(dest):
                problems.append(f'{here}: {target} (no such file)')
                continue
            linked.add(dest)
            if anchor and dest.endswith('.md'):
                if dest not in anchors:
                    anchors[dest] = slugs(open(dest, encoding='utf-8').read())
                if anchor not in anchors[dest]:
                    problems.append(f'{here}: {target} (no heading makes #{anchor})')
    return problems, linked, count


def missing_files(top):
    """Each path of the tree that a page names in code and that is not
    there, as 'page: path'."""
    top = os.path.abspath(top)
    problems = []
    for page in pages(top):
        for span in re.findall(r'`([^`\n]*)`', prose(open(page, encoding='utf-8').read())):
            for path in TREE_PATH.findall(span):
                path = path.rstrip('.')
                if re.search(r'(^|/)[A-Z][A-Z0-9_]*(/|$)', path):
                    continue
                if not glob.glob(os.path.join(top, path)):
                    problems.append(f'{os.path.relpath(page, top)}: {path} (not in the tree)')
    return problems


def map_problems(top):
    """What the README's map of the tree names and the tree lacks, and the
    top folders of the tree that the map leaves out. An entry is the first
    column of a line: folders at the left (`orvel~/ halmo~/`), their files
    and folders indented under them."""
    top = os.path.abspath(top)
    readme = open(os.path.join(top, 'README.md'), encoding='utf-8').read()
    start = readme.find('\n## Map of the tree\n')
    block = re.search(r'^```\n(.*?)^```$', readme[start:], re.S | re.M) if start >= 0 else None
    if not block:
        return ['README.md: no map of the tree']
    problems, folder = [], ''
    for line in block.group(1).split('\n'):
        column = re.match(r'^( *)(\S+(?: \S+)*?)(?:  |$)', line)
        if not column or len(column.group(1)) > 2:
            continue  # a description running on
        for entry in column.group(2).split(' '):
            path = entry if not column.group(1) else folder + entry
            if not column.group(1):
                folder = entry if entry.endswith('/') else ''
            if not glob.glob(os.path.join(top, path)):
                problems.append(f'README.md: the map names {path}, which is not in the tree')
    for name in sorted(os.listdir(top)):
        if os.path.isdir(os.path.join(top, name)) and not name.startswith('.') and name != 'build' \
                and not re.search(r'(^|[\s(])' + re.escape(name) + '/', block.group(1)):
            problems.append(f'README.md: the map leaves out {name}/')
    return problems


def unreachable(top, linked):
    top = os.path.abspath(top)
    readme = os.path.join(top, 'README.md')
    return [os.path.relpath(p, top) for p in pages(top) if p != readme and p not in linked]


def check_links(top):
    # The checker itself, on a small tree with one fault of each kind.
    with tempfile.TemporaryDirectory() as tree:
        os.mkdir(os.path.join(tree, 'docs'))
        os.mkdir(os.path.join(tree, 'tools'))
        open(os.path.join(tree, 'README.md'), 'w').write(
            '# Door\n\n[a](docs/a.md#the-a-page) [gone](docs/gone.md) `[code](nowhere.md)`\n'
            '```\n[fenced](nowhere.md)\n```\n\n## Map of the tree\n\n```\n'
            'docs/                  the pages\n  a.md                 one of them,\n'
            '                       said over two lines\n  old.md               moved away\n```\n')
        open(os.path.join(tree, 'docs', 'a.md'), 'w').write(
            '# The `a~` page\n\n## Twice\n\n## Twice\n\n[back](../README.md#door) '
            '[twice](#twice-1) [wrong](#the-b-page) [web](https://example.org/x.md)\n')
        open(os.path.join(tree, 'docs', 'b.md'), 'w').write(
            '# Alone\n\n`docs/a.md`, `docs/*.md`, `tools/BUILD/x`, `docs/moved.md`\n')
        problems, linked, count = broken_links(tree)
        problems += missing_files(tree) + map_problems(tree)
        expected = ['README.md: docs/gone.md (no such file)',
                    'docs/a.md: #the-b-page (no heading makes #the-b-page)',
                    'docs/b.md: docs/moved.md (not in the tree)',
                    'README.md: the map names docs/old.md, which is not in the tree',
                    'README.md: the map leaves out tools/']
        if problems != expected or unreachable(tree, linked) != ['docs/b.md'] or count != 5:
            print('the link checker misjudged its own fixture:', problems, unreachable(tree, linked), count)
            return 1
    problems, linked, count = broken_links(top)
    problems += [f'{p}: no link from the README or its pages leads here' for p in unreachable(top, linked)]
    problems += missing_files(top)
    problems += map_problems(top)
    for p in problems:
        print(p)
    print(f'{count} links checked')
    return 1 if problems or count == 0 else 0


def tour_blocks(top):
    """The shell blocks of the README's tour, in order."""
    readme = open(os.path.join(top, 'README.md'), encoding='utf-8').read()
    start = readme.index('\n## A tour\n')
    end = readme.find('\n## ', start + 1)
    section = readme[start:end if end > 0 else len(readme)]
    return re.findall(r'^```sh\n(.*?)^```$', section, re.S | re.M)


def wav_channels(path):
    with open(path, 'rb') as f:
        head = f.read(4096)
    at = head.find(b'fmt ')
    if not head.startswith(b'RIFF') or at < 0:
        return 0
    return struct.unpack_from('<H', head, at + 10)[0]


def is_live(block):
    return re.search(r'\b(jackd|oscsend)\b|\$live|\$jackd', block) is not None


def run_tour(top, build, pd):
    blocks = tour_blocks(top)
    if not blocks:
        print('the README has no tour')
        return 1
    namespaces = os.geteuid() == 0 and subprocess.run(['unshare', '-n', '-m', '-p', '-f', 'true']).returncode == 0
    root = tempfile.mkdtemp(prefix='nvk-tour-')
    try:
        os.makedirs(os.path.join(root, 'build'))
        os.symlink(os.path.abspath(build), os.path.join(root, 'build', 'release'))
        # A user's Pd opens its window; here it loads the patch without one
        # and quits, and what it says goes to pd.log.
        script = ['set -euo pipefail',
                  'pd() { "$TOUR_PD" -nogui -noaudio -stderr "$@" -send "pd quit" 2>> "$TOUR_TOP/pd.log"; }']
        skipped = []
        for block in blocks:
            if re.search(r'^pd ', block, re.M) and not pd:
                skipped.append('the Pd step (no externals that this Pd can load)')
                continue
            if is_live(block) and not namespaces:
                skipped.append('a live step (needs network, mount and pid namespaces of its own)')
                continue
            script.append(block)
            if 'oscsend' in block:
                script.append(f'python3 {os.path.abspath(__file__)} page-state live.log')
        open(os.path.join(root, 'tour.sh'), 'w').write('\n'.join(script) + '\n')
        env = dict(os.environ, TOUR_TOP=root, TOUR_PD=pd, JACK_DEFAULT_SERVER=f'nvk-tour-{os.getpid()}',
                   JACK_NO_START_SERVER='1', JACK_NO_AUDIO_RESERVATION='1')
        # With namespaces, ports 4001 and 8080 and JACK's table in /dev/shm
        # are the tour's alone, and whatever it left running (jackd leaves
        # the session it was started in) ends with the namespace's first
        # process.
        if namespaces:
            inner = 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && ip link set lo up && bash tour.sh'
            command = ['timeout', '120', 'unshare', '-n', '-m', '-p', '-f', '--mount-proc',
                       '--propagation', 'private', 'bash', '-c', inner]
        else:
            command = ['timeout', '120', 'bash', 'tour.sh']
        run = subprocess.run(command, cwd=root, env=env, capture_output=True, text=True)
        return check_tour(root, run, bool(pd), namespaces, skipped)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def check_tour(root, run, with_pd, with_live, skipped):
    faults = []
    if run.returncode != 0:
        faults.append(f'the tour stopped with status {run.returncode}:\n{run.stdout}\n{run.stderr}')
    work = os.path.join(root, 'tour')
    for name, channels in (('turn.wav', 8), ('turn-hp.wav', 2)):
        path = os.path.join(work, name)
        if not os.path.exists(path) or wav_channels(path) != channels:
            faults.append(f'{name}: not a WAV file of {channels} channels')
    png = os.path.join(work, 'orvel.png')
    if not os.path.exists(png) or open(png, 'rb').read(8) != b'\x89PNG\r\n\x1a\n':
        faults.append('orvel.png: not a PNG picture')
    if not re.search(r'^ +1 +112\.50 +1\.000 +0\.500000', run.stdout, re.M):
        faults.append('the gains of "1 90" are not printed:\n' + run.stdout)
    if with_pd:
        log = open(os.path.join(root, 'pd.log'), errors='replace').read()
        if 'orvel~' not in log or re.search(r"couldn't create|error", log):
            faults.append("Pd did not load orvel~'s help patch cleanly:\n" + log)
    if with_live:
        log = open(os.path.join(work, 'live.log'), errors='replace').read()
        if not re.search(r'^norvakit live: control page at http://127\.0\.0\.1:8080/#token=\w+$', log, re.M):
            faults.append('live did not say its page:\n' + log)
    for f in faults:
        print(f)
    for s in skipped:
        print('skipped:', s)
    return 1 if faults else 0


def page_state(log):
    """Polls the page named in LOG until source 1 stands where the tour's
    controller sent it (ADM-OSC azimuth 30, distance 0.5: our angle 120)."""
    url = re.search(r'control page at (http://\S+)/#token=(\w+)', open(log).read())
    if not url:
        print('no page address in', log)
        return 1
    want = (0.5 * -0.5, 0.5 * 3 ** 0.5 / 2)
    state = None
    for _ in range(100):
        try:
            with urllib.request.urlopen(f'{url.group(1)}/api/state?token={url.group(2)}', timeout=2) as r:
                state = json.load(r)
            x, y = state['boxes'][0]['sources'][0][:2]
            if abs(x - want[0]) < 1e-4 and abs(y - want[1]) < 1e-4:
                return 0
        except (OSError, KeyError, IndexError, ValueError):
            pass
        time.sleep(0.1)
    print('the page does not show the controller\'s move:', state)
    return 1


if __name__ == '__main__':
    mode = sys.argv[1] if len(sys.argv) > 1 else ''
    if mode == 'links' and len(sys.argv) == 3:
        sys.exit(check_links(sys.argv[2]))
    if mode == 'tour' and len(sys.argv) == 5:
        sys.exit(run_tour(*sys.argv[2:5]))
    if mode == 'page-state' and len(sys.argv) == 3:
        sys.exit(page_state(sys.argv[2]))
    print(__doc__)
    sys.exit(2)
