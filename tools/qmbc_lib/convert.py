"""Turns one module's Python syntax tree into bundle nodes."""

import ast
import warnings

from .bundle import Node, INT_MIN, INT_MAX, MAX_DEPTH, tree_depth
from . import scopes as S

MAX_WITH_ITEMS = 8
MAX_LOCALS = 100000

OPS = {
    ast.Add: 'Add', ast.Sub: 'Sub', ast.Mult: 'Mult', ast.Div: 'Div',
    ast.FloorDiv: 'FloorDiv', ast.Mod: 'Mod', ast.Pow: 'Pow',
    ast.LShift: 'LShift', ast.RShift: 'RShift', ast.BitOr: 'BitOr',
    ast.BitXor: 'BitXor', ast.BitAnd: 'BitAnd', ast.MatMult: 'MatMult',
    ast.And: 'And', ast.Or: 'Or', ast.Not: 'Not', ast.USub: 'USub',
    ast.UAdd: 'UAdd', ast.Invert: 'Invert', ast.Eq: 'Eq', ast.NotEq: 'NotEq',
    ast.Lt: 'Lt', ast.LtE: 'LtE', ast.Gt: 'Gt', ast.GtE: 'GtE', ast.Is: 'Is',
    ast.IsNot: 'IsNot', ast.In: 'In', ast.NotIn: 'NotIn',
}

UNSUPPORTED = {
    'Yield': 'yield is not supported (there are no generators)',
    'YieldFrom': "'yield from' is not supported (there are no generators)",
    'Await': "'await' is not supported",
    'AsyncFunctionDef': "'async def' is not supported",
    'AsyncFor': "'async for' is not supported",
    'AsyncWith': "'async with' is not supported",
    'Match': "'match' statements are not supported",
    'TryStar': "'except*' is not supported",
}


class CompileError(Exception):
    def __init__(self, line, msg):
        Exception.__init__(self, msg)
        self.line = line or 0
        self.msg = msg


def line_of(n):
    return getattr(n, 'lineno', 0) or 0


def _check_text(s, line):
    try:
        s.encode('utf-8')
    except UnicodeEncodeError:
        raise CompileError(line, 'string holds a lone surrogate and cannot be stored as UTF-8')
    return s


def validate(source, filename):
    """Python's own compiler rejects what Python forbids (misplaced return,
    break, nonlocal, ...). Returns the syntax tree."""
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        try:
            compile(source, filename, 'exec', dont_inherit=True)
            return ast.parse(source, filename)
        except SyntaxError as e:
            raise CompileError(e.lineno, e.msg)
        except (ValueError, UnicodeError) as e:
            raise CompileError(0, str(e))
        except (RecursionError, MemoryError):
            raise CompileError(0, 'source nests too deeply')


class Converter:
    def __init__(self, tree):
        try:
            self.top, self.scope_of = S.analyze(tree)
        except S.ScopeError as e:
            raise CompileError(e.line, e.msg)
        self.scope = self.top
        self.tree = tree

    # -- helpers ---------------------------------------------------------

    def name(self, ident, line):
        cls, slot = self.scope.ref(ident)
        return Node('Name', line, _check_text(ident, line), cls, slot)

    def enter(self, node):
        outer = self.scope
        self.scope = self.scope_of[id(node)]
        return outer

    def scope_node(self, sc, line):
        if len(sc.slots) > MAX_LOCALS:
            raise CompileError(line, 'too many local variables (%d, at most %d)' % (len(sc.slots), MAX_LOCALS))
        cell_args = [sc.slot_of[n] if n in sc.params else None for n in sc.cellvars]
        return Node('Scope', 0, len(sc.slots), list(sc.slots), list(sc.cellvars),
                    cell_args, list(sc.freevars), sc.free_src())

    def reject(self, node):
        msg = UNSUPPORTED.get(type(node).__name__)
        if msg is None:
            msg = "'%s' is not supported" % type(node).__name__
        raise CompileError(line_of(node), msg)

    # -- module ----------------------------------------------------------

    def module(self):
        body = self.stmts(self.tree.body)
        return body

    def stmts(self, lst):
        out = []
        for s in lst:
            out.append(self.stmt(s))
        return out

    def body_with_doc(self, stmts):
        doc = None
        if stmts and isinstance(stmts[0], ast.Expr) and isinstance(stmts[0].value, ast.Constant) \
                and isinstance(stmts[0].value.value, str):
            doc = _check_text(stmts[0].value.value, line_of(stmts[0]))
            rest = stmts[1:]
            body = self.stmts(rest) if rest else [Node('Pass', line_of(stmts[0]))]
            return doc, body
        return None, self.stmts(stmts)

    # -- statements ------------------------------------------------------

    def stmt(self, s):
        m = getattr(self, 's_' + type(s).__name__, None)
        if m is None:
            self.reject(s)
        return m(s)

    def s_Expr(self, s):
        return Node('Expr', s.lineno, self.expr(s.value))

    def s_Assign(self, s):
        return Node('Assign', s.lineno, [self.expr(t) for t in s.targets], self.expr(s.value))

    def s_AnnAssign(self, s):
        if s.value is None:
            return Node('Pass', s.lineno)
        return Node('Assign', s.lineno, [self.expr(s.target)], self.expr(s.value))

    def s_AugAssign(self, s):
        return Node('AugAssign', s.lineno, self.expr(s.target), OPS[type(s.op)], self.expr(s.value))

    def s_Delete(self, s):
        return Node('Delete', s.lineno, [self.expr(t) for t in s.targets])

    def s_Return(self, s):
        return Node('Return', s.lineno, self.opt(s.value))

    def s_Raise(self, s):
        return Node('Raise', s.lineno, self.opt(s.exc), self.opt(s.cause))

    def s_If(self, s):
        return Node('If', s.lineno, self.expr(s.test), self.stmts(s.body), self.stmts(s.orelse))

    def s_For(self, s):
        return Node('For', s.lineno, self.expr(s.target), self.expr(s.iter),
                    self.stmts(s.body), self.stmts(s.orelse))

    def s_While(self, s):
        return Node('While', s.lineno, self.expr(s.test), self.stmts(s.body), self.stmts(s.orelse))

    def s_Break(self, s):
        return Node('Break', s.lineno)

    def s_Continue(self, s):
        return Node('Continue', s.lineno)

    def s_Pass(self, s):
        return Node('Pass', s.lineno)

    def s_Global(self, s):
        return Node('Pass', s.lineno)

    s_Nonlocal = s_Global

    def s_Try(self, s):
        handlers = []
        for h in s.handlers:
            name = self.name(h.name, h.lineno) if h.name else None
            handlers.append(Node('ExceptHandler', h.lineno, self.opt(h.type), name, self.stmts(h.body)))
        return Node('Try', s.lineno, self.stmts(s.body), handlers, self.stmts(s.orelse),
                    self.stmts(s.finalbody))

    def s_With(self, s):
        items = [Node('withitem', 0, self.expr(i.context_expr), self.opt(i.optional_vars))
                 for i in s.items]
        # the evaluator takes at most 8 managers per With: nest the rest,
        # outermost managers first so that enter and exit order is kept
        chunks = [items[i:i + MAX_WITH_ITEMS] for i in range(0, len(items), MAX_WITH_ITEMS)]
        node = Node('With', s.lineno, chunks[-1], self.stmts(s.body))
        for chunk in reversed(chunks[:-1]):
            node = Node('With', s.lineno, chunk, [node])
        return node

    def s_Import(self, s):
        names = []
        for a in s.names:
            bound = a.asname or a.name.split('.')[0]
            line = line_of(a) or s.lineno
            names.append(Node('alias', line, a.name, a.asname, self.name(bound, line)))
        return Node('Import', s.lineno, names)

    def s_ImportFrom(self, s):
        if s.level:
            raise CompileError(s.lineno, 'relative imports are not supported')
        if s.module == '__future__':
            return Node('Pass', s.lineno)
        names = []
        for a in s.names:
            line = line_of(a) or s.lineno
            target = None if a.name == '*' else self.name(a.asname or a.name, line)
            names.append(Node('alias', line, a.name, a.asname, target))
        return Node('ImportFrom', s.lineno, s.module, names, 0)

    def s_Assert(self, s):
        return Node('Assert', s.lineno, self.expr(s.test), self.opt(s.msg))

    def arguments(self, a, line):
        def names(lst):
            return [_check_text(x.arg, line) for x in lst]
        return Node('arguments', line, names(a.posonlyargs), names(a.args),
                    a.vararg.arg if a.vararg else None, names(a.kwonlyargs),
                    [self.opt(d) for d in a.kw_defaults],
                    a.kwarg.arg if a.kwarg else None, [self.expr(d) for d in a.defaults])

    def s_FunctionDef(self, s):
        decorators = [self.expr(d) for d in s.decorator_list]
        args = self.arguments(s.args, s.lineno)
        target = self.name(s.name, s.lineno)
        outer = self.enter(s)
        doc, body = self.body_with_doc(s.body)
        scope = self.scope_node(self.scope, s.lineno)
        self.scope = outer
        return Node('FunctionDef', s.lineno, s.name, args, body, decorators, scope, target, doc)

    def s_ClassDef(self, s):
        bases = [self.expr(b) for b in s.bases]
        keywords = [self.keyword(k) for k in s.keywords]
        decorators = [self.expr(d) for d in s.decorator_list]
        target = self.name(s.name, s.lineno)
        outer = self.enter(s)
        doc, body = self.body_with_doc(s.body)
        if doc is not None:
            line = line_of(s.body[0])
            assign = Node('Assign', line, [self.name('__doc__', line)], Node('Constant', line, doc))
            body = [assign] + (body if len(s.body) > 1 else [])
        self.scope = outer
        return Node('ClassDef', s.lineno, _check_text(s.name, s.lineno), bases, keywords, body,
                    decorators, target)

    # -- expressions -----------------------------------------------------

    def opt(self, e):
        return None if e is None else self.expr(e)

    def expr(self, e):
        m = getattr(self, 'e_' + type(e).__name__, None)
        if m is None:
            self.reject(e)
        return m(e)

    def e_Name(self, e):
        if e.id == '__class__' and isinstance(e.ctx, ast.Load) and self.scope.is_funclike \
                and self.scope.sc.get('__class__', S.GLOBAL_IMPLICIT) == S.GLOBAL_IMPLICIT \
                and self.scope.has_class_ancestor():
            raise CompileError(e.lineno, "'__class__' is not supported (use type(self) or name the class)")
        return self.name(e.id, e.lineno)

    def e_Constant(self, e):
        v = e.value
        line = e.lineno
        if v is None or isinstance(v, (bool, float)):
            return Node('Constant', line, v)
        if isinstance(v, int):
            if not INT_MIN <= v <= INT_MAX:
                raise CompileError(line, 'integer literal does not fit in 64 bits')
            return Node('Constant', line, v)
        if isinstance(v, str):
            return Node('Constant', line, _check_text(v, line))
        if isinstance(v, bytes):
            return Node('Bytes', line, v.decode('latin-1'))
        if v is Ellipsis:
            return Node('Ellipsis', line)
        if isinstance(v, complex):
            raise CompileError(line, 'complex literals are not supported')
        raise CompileError(line, 'unsupported constant %r' % type(v).__name__)

    def e_NamedExpr(self, e):
        # the value first: it may contain a lambda or comprehension
        value = self.expr(e.value)
        return Node('NamedExpr', e.lineno, self.name(e.target.id, e.target.lineno), value)

    def e_Attribute(self, e):
        return Node('Attribute', e.lineno, self.expr(e.value), _check_text(e.attr, e.lineno))

    def e_Subscript(self, e):
        return Node('Subscript', e.lineno, self.expr(e.value), self.expr(e.slice))

    def e_Slice(self, e):
        return Node('Slice', e.lineno, self.opt(e.lower), self.opt(e.upper), self.opt(e.step))

    def e_Starred(self, e):
        return Node('Starred', e.lineno, self.expr(e.value))

    def e_List(self, e):
        return Node('List', e.lineno, [self.expr(x) for x in e.elts])

    def e_Tuple(self, e):
        return Node('Tuple', e.lineno, [self.expr(x) for x in e.elts])

    def e_Set(self, e):
        return Node('Set', e.lineno, [self.expr(x) for x in e.elts])

    def e_Dict(self, e):
        return Node('Dict', e.lineno, [self.opt(k) for k in e.keys], [self.expr(v) for v in e.values])

    def e_BinOp(self, e):
        return Node('BinOp', e.lineno, self.expr(e.left), OPS[type(e.op)], self.expr(e.right))

    def e_BoolOp(self, e):
        return Node('BoolOp', e.lineno, OPS[type(e.op)], [self.expr(v) for v in e.values])

    def e_UnaryOp(self, e):
        operand = e.operand
        if isinstance(e.op, ast.USub) and isinstance(operand, ast.Constant) \
                and type(operand.value) in (int, float):
            # folded so that the most negative int can be written
            v = -operand.value
            if type(v) is int and not INT_MIN <= v <= INT_MAX:
                raise CompileError(e.lineno, 'integer literal does not fit in 64 bits')
            return Node('Constant', e.lineno, v)
        return Node('UnaryOp', e.lineno, OPS[type(e.op)], self.expr(operand))

    def e_Compare(self, e):
        return Node('Compare', e.lineno, self.expr(e.left), [OPS[type(o)] for o in e.ops],
                    [self.expr(c) for c in e.comparators])

    def keyword(self, k):
        return Node('keyword', line_of(k), k.arg, self.expr(k.value))

    def e_Call(self, e):
        return Node('Call', e.lineno, self.expr(e.func), [self.expr(a) for a in e.args],
                    [self.keyword(k) for k in e.keywords])

    def e_IfExp(self, e):
        return Node('IfExp', e.lineno, self.expr(e.test), self.expr(e.body), self.expr(e.orelse))

    def e_Lambda(self, e):
        args = self.arguments(e.args, e.lineno)
        outer = self.enter(e)
        body = self.expr(e.body)
        scope = self.scope_node(self.scope, e.lineno)
        self.scope = outer
        return Node('Lambda', e.lineno, args, body, scope)

    def comp(self, e, kind, elts):
        gens = e.generators
        for g in gens:
            if g.is_async:
                raise CompileError(e.lineno, "'async for' is not supported")
        outer_iter = self.expr(gens[0].iter)
        outer = self.enter(e)
        out_gens = []
        for i, g in enumerate(gens):
            target = self.expr(g.target)
            it = None if i == 0 else self.expr(g.iter)
            out_gens.append(Node('comprehension', 0, target, it, [self.expr(c) for c in g.ifs]))
        out_elts = [self.expr(x) for x in elts]
        scope = self.scope_node(self.scope, e.lineno)
        self.scope = outer
        return Node(kind, e.lineno, out_elts, out_gens, outer_iter, scope)

    def e_ListComp(self, e):
        return self.comp(e, 'ListComp', [e.elt])

    def e_SetComp(self, e):
        return self.comp(e, 'SetComp', [e.elt])

    def e_GeneratorExp(self, e):
        return self.comp(e, 'GenExp', [e.elt])

    def e_DictComp(self, e):
        return self.comp(e, 'DictComp', [e.key, e.value])

    def e_JoinedStr(self, e):
        return Node('JoinedStr', e.lineno, [self.expr(v) for v in e.values])

    def e_FormattedValue(self, e):
        return Node('FormattedValue', e.lineno, self.expr(e.value), e.conversion,
                    self.opt(e.format_spec))


def compile_module(source, filename, depth_base):
    """Source bytes to the body list of a File node. depth_base is how many
    levels sit above the body list in the bundle."""
    tree = validate(source, filename)
    try:
        body = Converter(tree).module()
    except RecursionError:
        raise CompileError(0, 'source nests too deeply')
    depth, line = tree_depth(body)
    if depth + depth_base > MAX_DEPTH:
        raise CompileError(line, 'expression nests too deeply for the bundle (%d levels, at most %d)'
                           % (depth + depth_base, MAX_DEPTH))
    return body
