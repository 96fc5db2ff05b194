"""Python fragments of story files, compiled to ordinary bundle nodes.

Each fragment is parsed on its own, at its real line, so that node lines
and error positions point into the story file. Fragments are module-level
code: their free names are read by name.
"""

import ast
import warnings

from .bundle import Node
from .convert import Converter, CompileError
from .story_lex import StoryError


def _syntax(e, line, col, shift):
    """StoryError for a SyntaxError in a fragment placed at (line, col) of
    the story file; shift is how many characters were put in front of the
    fragment on its first line."""
    ln = (e.lineno or 1)
    off = (e.offset or 1)
    msg = e.msg
    if ln <= 1:
        return StoryError(line, max(col, col + off - 1 - shift), msg)
    return StoryError(line + ln - 1, off, msg)


_CHECKED = (ast.Lambda, ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp, ast.NamedExpr,
            ast.Yield, ast.YieldFrom, ast.Await)


def _needs_check(tree):
    """Whether an expression holds something only Python's compiler checks
    (duplicate parameters, misplaced walrus, ...); plain ones skip it."""
    return any(isinstance(n, _CHECKED) for n in ast.walk(tree))


def _parse(src, mode, line, col, shift):
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        try:
            tree = ast.parse(src, '<story>', mode)
            if mode != 'eval' or _needs_check(tree):
                compile(tree, '<story>', mode, dont_inherit=True)
        except SyntaxError as e:
            raise _syntax(e, line, col, shift)
        except (ValueError, UnicodeError) as e:
            raise StoryError(line, col, str(e))
        except (RecursionError, MemoryError):
            raise StoryError(line, col, 'expression nests too deeply')
    ast.increment_lineno(tree, line - 1)
    return tree


def _convert(stmts, line, col, pick):
    mod = ast.Module(body=stmts, type_ignores=[])
    try:
        conv = Converter(mod)
        return pick(conv)
    except CompileError as e:
        raise StoryError(e.line or line, col if (e.line or line) == line else 1, e.msg)
    except RecursionError:
        raise StoryError(line, col, 'expression nests too deeply')


def expr(text, line, col):
    """An expression written at (line, col) (col 1-based)."""
    if not text.strip():
        raise StoryError(line, col, 'expected an expression')
    tree = _parse('(' + text + ')', 'eval', line, col, 1)
    return _convert([ast.Expr(tree.body, lineno=line, col_offset=0)], line, col,
                    lambda c: c.expr(tree.body))


def target(text, line, col):
    """An assignment target."""
    if not text.strip():
        raise StoryError(line, col, 'expected an assignment target')
    tree = _parse('(' + text + ') = None', 'exec', line, col, 1)
    s = tree.body[0]
    if not isinstance(s, ast.Assign) or len(s.targets) != 1:
        raise StoryError(line, col, 'expected an assignment target')
    return _convert([s], line, col, lambda c: c.expr(s.targets[0]))


def params(text, line, col):
    """A parameter list as in def f(...): an `arguments` node."""
    tree = _parse('def _(' + text + '): pass', 'exec', line, col, 6)
    f = tree.body[0]
    return _convert([f], line, col, lambda c: c.arguments(f.args, line))


def args(text, line, col):
    """An argument list as in f(...): a Call whose func is the constant None."""
    tree = _parse('_(' + text + ')', 'eval', line, col, 2)
    call = tree.body
    node = _convert([ast.Expr(call, lineno=line, col_offset=0)], line, col, lambda c: c.expr(call))
    node.fields[0] = Node('Constant', line, None)
    return node


def block(lines, first, line_of_header, col_header):
    """A Python block: raw source lines starting at story line `first`.
    Dedented by the first non-blank line's indentation."""
    ind = None
    for s in lines:
        if s.strip() and not s.strip().startswith('#'):
            ind = len(s) - len(s.lstrip(' '))
            break
    if ind is None:
        return [Node('Pass', line_of_header)]
    out = []
    for k, s in enumerate(lines):
        if s[:ind].strip() == '':
            out.append(s[ind:])
        else:
            # a line less indented than the first: Python reports it
            out.append(s.lstrip(' ') if not s.strip() else s)
    src = '\n' * (first - 1) + '\n'.join(out) + '\n'
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        try:
            tree = ast.parse(src, '<story>', 'exec')
            compile(tree, '<story>', 'exec', dont_inherit=True)
        except SyntaxError as e:
            raise StoryError(e.lineno or first, (e.offset or 1) + ind, e.msg)
        except (ValueError, UnicodeError) as e:
            raise StoryError(first, 1, str(e))
        except (RecursionError, MemoryError):
            raise StoryError(first, 1, 'source nests too deeply')
    if not tree.body:
        return [Node('Pass', line_of_header)]
    try:
        body = Converter(tree).module()
    except CompileError as e:
        ln = e.line or first
        k = ln - first
        text = lines[k] if 0 <= k < len(lines) else ''
        raise StoryError(ln, len(text) - len(text.lstrip(' ')) + 1, e.msg)
    except RecursionError:
        raise StoryError(first, 1, 'source nests too deeply')
    return body


def stmt_line(text, line, col):
    """The statement of a `$` line."""
    if not text.strip():
        raise StoryError(line, col, "expected a Python statement after '$'")
    tree = _parse_stmt(text, line, col)
    try:
        return Converter(tree).module()
    except CompileError as e:
        raise StoryError(e.line or line, col, e.msg)


def _parse_stmt(text, line, col):
    # one logical line; continuation lines keep their own indentation, which
    # Python accepts inside brackets
    src = text.lstrip(' ')
    shift = 0
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        try:
            tree = ast.parse(src, '<story>', 'exec')
            compile(tree, '<story>', 'exec', dont_inherit=True)
        except SyntaxError as e:
            raise _syntax(e, line, col, shift)
        except (ValueError, UnicodeError) as e:
            raise StoryError(line, col, str(e))
        except (RecursionError, MemoryError):
            raise StoryError(line, col, 'expression nests too deeply')
    ast.increment_lineno(tree, line - 1)
    return tree


def constant(v, line):
    return Node('Constant', line, v)


def props(items, line):
    """items: list of (name, node, line). A keyword-only Call."""
    return Node('Call', line, Node('Constant', line, None), [],
                [Node('keyword', ln, name, value) for name, value, ln in items])


def positional(nodes, line):
    return Node('Call', line, Node('Constant', line, None), list(nodes), [])
