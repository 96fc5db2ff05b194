"""Command line: compile sources into a bundle, or dump a bundle."""

import argparse
import os
import sys
import tempfile

from .bundle import Node, encode, decode, dump, DecodeError
from .convert import compile_module, CompileError
from .story import Story

STORY_EXT = '.qms'

# File bodies sit below Bundle, its files list and the File node.
BODY_DEPTH_BASE = 3
MAX_MODULE_NAME = 100


class InputError(Exception):
    def __init__(self, path, line, msg, col=None):
        Exception.__init__(self, msg)
        self.path, self.line, self.msg, self.col = path, line, msg, col

    def text(self):
        if self.col is None:
            return '%s:%d: %s' % (self.path, self.line, self.msg)
        return '%s:%d:%d: %s' % (self.path, self.line, self.col, self.msg)


class InputErrors(Exception):
    def __init__(self, errors):
        Exception.__init__(self, 'errors')
        self.errors = errors


def valid_module_name(name):
    if not name or len(name) > MAX_MODULE_NAME:
        return False
    if name.startswith('.') or name.endswith('.') or '..' in name:
        return False
    return all(c.isascii() and (c.isalnum() or c in '_.') for c in name)


def module_name(path, root):
    """Dotted module name of a source path relative to the root folder."""
    rel = os.path.relpath(os.path.abspath(path), os.path.abspath(root))
    parts = rel.split(os.sep)
    if rel == os.curdir or parts[0] == os.pardir or os.path.isabs(rel):
        raise InputError(path, 0, 'file is not below the root folder %s' % root)
    if not parts[-1].endswith('.py'):
        raise InputError(path, 0, 'source files must end in .py or %s' % STORY_EXT)
    parts[-1] = parts[-1][:-3]
    if parts[-1] == '__init__':
        parts.pop()
    name = '.'.join(parts)
    if not name:
        raise InputError(path, 0, "a package's __init__.py needs --root set above its folder")
    if not valid_module_name(name) or any(not p for p in parts):
        raise InputError(path, 0, "module name '%s' is not importable (ASCII letters, digits, "
                         "'_' and single dots, at most %d characters)" % (name, MAX_MODULE_NAME))
    return name


def read_source(path):
    try:
        with open(path, 'rb') as f:
            return f.read()
    except OSError as e:
        raise InputError(path, 0, 'cannot read: %s' % (e.strerror or e))


def story_path(path, root):
    """A story file's name in the bundle: its path below the root, with '/'."""
    rel = os.path.relpath(os.path.abspath(path), os.path.abspath(root))
    parts = rel.split(os.sep)
    if rel == os.curdir or parts[0] == os.pardir or os.path.isabs(rel):
        raise InputError(path, 0, 'file is not below the root folder %s' % root)
    return '/'.join(parts)


def build_story(paths, root):
    """(data, data2) of the bundle, or None when there are no story files."""
    if not paths:
        return None, None
    story = Story()
    names = {}
    for path in paths:
        rel = story_path(path, root if root is not None else os.path.dirname(path) or '.')
        if rel in names:
            raise InputError(path, 0, "story file '%s' is also given by %s" % (rel, names[rel]))
        names[rel] = path
        raw = read_source(path)
        try:
            source = raw.decode('utf-8')
        except UnicodeDecodeError as e:
            line = raw[:e.start].count(b'\n') + 1
            raise InputError(path, line, 'not UTF-8 text', 1)
        if source.startswith('\ufeff'):
            source = source[1:]
        source = source.replace('\r\n', '\n')
        story.add_file(path, rel, source)
    data, data2 = story.finish()
    errs = story.sorted_errors()
    if errs:
        raise InputErrors([InputError(p, e.line, e.msg, e.col) for p, e in errs])
    return data, data2


def build(paths, root):
    """Returns the bundle bytes. Files are ordered by module name."""
    stories = [p for p in paths if p.endswith(STORY_EXT)]
    paths = [p for p in paths if not p.endswith(STORY_EXT)]
    modules = {}        # name -> (path, body)
    for path in paths:
        name = module_name(path, root if root is not None else os.path.dirname(path) or '.')
        if name in modules:
            raise InputError(path, 0, "module '%s' is also given by %s" % (name, modules[name][0]))
        source = read_source(path)
        try:
            body = compile_module(source, path, BODY_DEPTH_BASE)
        except CompileError as e:
            raise InputError(path, e.line, e.msg)
        modules[name] = (path, body)
    # every package folder gets a module, so that importing a dotted name
    # finds its parents
    for name in list(modules):
        parts = name.split('.')
        for i in range(1, len(parts)):
            pkg = '.'.join(parts[:i])
            if pkg in modules:
                continue
            path = modules[name][0]
            folder = os.path.dirname(os.path.abspath(path))
            for _ in range(len(parts) - i - (0 if os.path.basename(path) == '__init__.py' else 1)):
                folder = os.path.dirname(folder)
            init = os.path.join(folder, '__init__.py')
            if os.path.isfile(init):
                # the package's own code exists but was not listed: use it
                try:
                    body = compile_module(read_source(init), init, BODY_DEPTH_BASE)
                except CompileError as e:
                    raise InputError(init, e.line, e.msg)
                modules[pkg] = (init, body)
            else:
                modules[pkg] = (folder, [])
    files = [Node('File', 0, name, modules[name][1]) for name in sorted(modules)]
    data, data2 = build_story(stories, root)
    return encode(Node('Bundle', 0, data, data2, files, None))


def write_atomic(out, data):
    folder = os.path.dirname(os.path.abspath(out))
    fd, tmp = tempfile.mkstemp(prefix='.qmbc-', suffix='.tmp', dir=folder)
    try:
        with os.fdopen(fd, 'wb') as f:
            f.write(data)
        os.replace(tmp, out)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def main(argv=None):
    ap = argparse.ArgumentParser(prog='qmbc', description='Compile Python sources and story files into a story bundle.')
    ap.add_argument('-o', dest='out', metavar='OUT.qmb', help='bundle to write')
    ap.add_argument('--root', metavar='DIR', help='folder that module names are relative to '
                    '(default: each file\'s folder)')
    ap.add_argument('--dump', metavar='BUNDLE', help='print the tree of a bundle')
    ap.add_argument('files', nargs='*', metavar='FILE.py|FILE.qms')
    args = ap.parse_args(argv)
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 12000))

    if args.dump:
        if args.out or args.files or args.root:
            ap.error('--dump takes no other arguments')
        try:
            with open(args.dump, 'rb') as f:
                data = f.read()
        except OSError as e:
            sys.stderr.write('%s: cannot read: %s\n' % (args.dump, e.strerror or e))
            return 1
        try:
            text = dump(decode(data))
        except DecodeError as e:
            sys.stderr.write('%s: %s\n' % (args.dump, e))
            return 1
        sys.stdout.write(text)
        return 0

    if not args.out:
        ap.error('-o OUT.qmb is required')
    if not args.files:
        ap.error('no source files given')
    if args.root is not None and not os.path.isdir(args.root):
        sys.stderr.write('%s: root folder does not exist\n' % args.root)
        return 1
    out_abs = os.path.abspath(args.out)
    for f in args.files:
        if os.path.abspath(f) == out_abs:
            sys.stderr.write('%s:0: the output would overwrite this source\n' % f)
            return 1
    try:
        data = build(args.files, args.root)
    except (InputError, InputErrors) as e:
        for err in (e.errors if isinstance(e, InputErrors) else [e]):
            sys.stderr.write(err.text() + '\n')
        # a stale bundle from an earlier run must not be mistaken for this one
        try:
            if os.path.isfile(args.out):
                os.unlink(args.out)
        except OSError:
            pass
        return 1
    try:
        write_atomic(args.out, data)
    except OSError as e:
        sys.stderr.write('%s: cannot write: %s\n' % (args.out, e.strerror or e))
        return 1
    return 0
