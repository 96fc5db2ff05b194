"""Name analysis: decides for every name whether it is a fast slot, a cell,
a global or looked up by name, and lays out slots and cells per scope.

The resolution rules are Python's own (bindings make locals, `global` and
`nonlocal` override, free names come from the nearest enclosing function,
class bodies are skipped by nested code); only the slot layout and the
mapping to scope classes are ours.
"""

import ast

# flags collected per name
BOUND = 1
PARAM = 2
USE = 4
GLOBAL = 8
NONLOCAL = 16

# resolved scopes
LOCAL, CELL, FREE, GLOBAL_EXPLICIT, GLOBAL_IMPLICIT = range(5)

# scope classes carried by Name nodes
C_FAST, C_CELL, C_GLOBAL, C_BYNAME = 0, 1, 2, 3



class ScopeError(Exception):
    def __init__(self, line, msg):
        Exception.__init__(self, msg)
        self.line, self.msg = line, msg


class Scope:
    def __init__(self, kind, name, line, parent):
        self.kind = kind            # 'module', 'class', 'function' or 'comp'
        self.name = name
        self.line = line
        self.parent = parent
        self.children = []
        self.symbols = {}           # name -> flags, in order of first sight
        self.params = []            # parameter names in slot order
        self.decl_line = {}         # nonlocal name -> line of its declaration
        self.sc = {}
        if parent is not None:
            parent.children.append(self)

    def add(self, name, flag):
        self.symbols[name] = self.symbols.get(name, 0) | flag

    @property
    def is_funclike(self):
        return self.kind in ('function', 'comp')

    def frame_owner(self):
        """The scope whose frame runs this scope's code: class bodies run in
        a copy of the enclosing function's frame."""
        s = self
        while s is not None and s.kind == 'class':
            s = s.parent
        return s if s is not None and s.is_funclike else None

    def function_encloses(self):
        s = self.parent
        while s is not None:
            if s.kind == 'function':
                return True
            s = s.parent
        return False

    def has_class_ancestor(self):
        s = self.parent
        while s is not None:
            if s.kind == 'class':
                return True
            s = s.parent
        return False

    def layout(self):
        """Slots: parameters in binding order, then the other non-captured
        locals in order of first sight. Cells and free names sorted."""
        self.slots = list(self.params)
        seen = set(self.slots)
        for name in self.symbols:
            if name not in seen and self.sc.get(name) == LOCAL:
                self.slots.append(name)
                seen.add(name)
        self.slot_of = {n: i for i, n in enumerate(self.slots)}
        self.cellvars = sorted(n for n, s in self.sc.items() if s == CELL)
        self.freevars = sorted(n for n, s in self.sc.items() if s == FREE)
        self.cell_of = {n: i for i, n in enumerate(self.cellvars + self.freevars)}

    def cell_index(self, name):
        return self.cell_of[name]

    def ref(self, name):
        """(scope class, slot) of a name used in this scope."""
        sc = self.sc.get(name, GLOBAL_IMPLICIT)
        if self.kind == 'module':
            return (C_GLOBAL, 0) if sc == GLOBAL_EXPLICIT else (C_BYNAME, 0)
        if self.kind == 'class':
            if sc == GLOBAL_EXPLICIT:
                return (C_GLOBAL, 0)
            if sc == FREE:
                return (C_CELL, self.frame_owner().cell_index(name))
            return (C_BYNAME, 0)
        if sc == LOCAL:
            return (C_FAST, self.slot_of[name])
        if sc in (CELL, FREE):
            return (C_CELL, self.cell_of[name])
        if sc == GLOBAL_IMPLICIT and self.kind == 'comp' and not self.function_encloses():
            # the comprehension shares the namespaces of the code around it
            return (C_BYNAME, 0)
        return (C_GLOBAL, 0)

    def free_src(self):
        owner = self.parent.frame_owner() if self.parent else None
        if not self.freevars:
            return []
        return [owner.cell_index(n) for n in self.freevars]


class Collector:
    """First pass: scopes and the flags of every name in each."""

    def __init__(self):
        self.scopes = {}            # id(ast node) -> Scope

    def run(self, tree):
        self.cur = Scope('module', '<module>', 0, None)
        self.top = self.cur
        self.body(tree.body)
        return self.top

    def body(self, stmts):
        for s in stmts:
            self.visit(s)

    def visit(self, node):
        if node is None:
            return
        m = getattr(self, 'v_' + type(node).__name__, None)
        if m is not None:
            m(node)
        else:
            for c in ast.iter_child_nodes(node):
                self.visit(c)

    def visit_all(self, nodes):
        for n in nodes:
            self.visit(n)

    def enter(self, node, kind, name):
        s = Scope(kind, name, getattr(node, 'lineno', 0), self.cur)
        self.scopes[id(node)] = s
        return s

    def params(self, scope, a):
        names = [x.arg for x in a.posonlyargs + a.args]
        if a.vararg:
            names.append(a.vararg.arg)
        names += [x.arg for x in a.kwonlyargs]
        if a.kwarg:
            names.append(a.kwarg.arg)
        scope.params = names
        for n in names:
            scope.add(n, PARAM | BOUND)

    def defaults(self, a):
        self.visit_all(a.defaults)
        self.visit_all([d for d in a.kw_defaults if d is not None])

    def v_FunctionDef(self, node):
        self.cur.add(node.name, BOUND)
        self.visit_all(node.decorator_list)
        self.defaults(node.args)
        s = self.enter(node, 'function', node.name)
        self.params(s, node.args)
        outer, self.cur = self.cur, s
        self.body(node.body)
        self.cur = outer

    v_AsyncFunctionDef = v_FunctionDef

    def v_Lambda(self, node):
        self.defaults(node.args)
        s = self.enter(node, 'function', 'lambda')
        self.params(s, node.args)
        outer, self.cur = self.cur, s
        self.visit(node.body)
        self.cur = outer

    def v_ClassDef(self, node):
        self.cur.add(node.name, BOUND)
        self.visit_all(node.bases)
        self.visit_all(node.keywords)
        self.visit_all(node.decorator_list)
        s = self.enter(node, 'class', node.name)
        outer, self.cur = self.cur, s
        if ast.get_docstring(node, clean=False) is not None:
            s.add('__doc__', BOUND)
        self.body(node.body)
        self.cur = outer

    def comp(self, node, elts):
        gens = node.generators
        self.visit(gens[0].iter)
        s = self.enter(node, 'comp', type(node).__name__)
        outer, self.cur = self.cur, s
        self.visit(gens[0].target)
        self.visit_all(gens[0].ifs)
        for g in gens[1:]:
            self.visit(g.target)
            self.visit(g.iter)
            self.visit_all(g.ifs)
        self.visit_all(elts)
        self.cur = outer

    def v_ListComp(self, node):
        self.comp(node, [node.elt])

    v_SetComp = v_GeneratorExp = v_ListComp

    def v_DictComp(self, node):
        self.comp(node, [node.key, node.value])

    def v_Name(self, node):
        self.cur.add(node.id, USE if isinstance(node.ctx, ast.Load) else BOUND)

    def v_NamedExpr(self, node):
        self.visit(node.value)
        name = node.target.id
        if self.cur.kind != 'comp':
            self.cur.add(name, BOUND)
            return
        # binds in the nearest enclosing non-comprehension scope
        s = self.cur.parent
        while s.kind == 'comp':
            s = s.parent
        if s.kind == 'function':
            self.cur.add(name, GLOBAL if s.symbols.get(name, 0) & GLOBAL else NONLOCAL)
            s.add(name, BOUND)
        else:
            # module level (a class body is refused by the validator)
            self.cur.add(name, GLOBAL)
            s.add(name, BOUND)

    def v_Global(self, node):
        for n in node.names:
            self.cur.add(n, GLOBAL)

    def v_Nonlocal(self, node):
        for n in node.names:
            self.cur.add(n, NONLOCAL)
            self.cur.decl_line.setdefault(n, node.lineno)

    def v_Import(self, node):
        for a in node.names:
            self.cur.add(a.asname or a.name.split('.')[0], BOUND)

    def v_ImportFrom(self, node):
        for a in node.names:
            if a.name != '*':
                self.cur.add(a.asname or a.name, BOUND)

    def v_ExceptHandler(self, node):
        self.visit(node.type)
        if node.name:
            self.cur.add(node.name, BOUND)
        self.body(node.body)

    # match is refused later, but its captures are bindings like any other
    def v_MatchAs(self, node):
        self.visit(node.pattern)
        if node.name:
            self.cur.add(node.name, BOUND)

    def v_MatchStar(self, node):
        if node.name:
            self.cur.add(node.name, BOUND)

    def v_MatchMapping(self, node):
        self.visit_all(node.keys)
        self.visit_all(node.patterns)
        if node.rest:
            self.cur.add(node.rest, BOUND)

    def v_AnnAssign(self, node):
        # the annotation is dropped; a bare `x: T` still makes x local
        if isinstance(node.target, ast.Name):
            self.cur.add(node.target.id, BOUND)
        elif node.value is not None:
            self.visit(node.target)
        self.visit(node.value)


def _analyze_name(scope, sc, name, flags, bound, local, free, glob):
    if flags & GLOBAL:
        sc[name] = GLOBAL_EXPLICIT
        glob.add(name)
        if bound is not None:
            bound.discard(name)
        return
    if flags & NONLOCAL:
        if bound is None or name not in bound:
            # only the implicit class cell gets here past Python's own checks
            raise ScopeError(scope.decl_line.get(name, scope.line),
                             "nonlocal '%s' has no binding in an enclosing function" % name)
        sc[name] = FREE
        free.add(name)
        return
    if flags & BOUND:
        sc[name] = LOCAL
        local.add(name)
        glob.discard(name)
        return
    if bound is not None and name in bound:
        sc[name] = FREE
        free.add(name)
        return
    sc[name] = GLOBAL_IMPLICIT


def _analyze(scope, bound, free, glob):
    sc = {}
    local = set()
    newglobal, newfree, newbound = set(), set(), set()
    is_class = scope.kind == 'class'
    if is_class:
        # a class namespace is invisible to nested code
        newglobal |= glob
        if bound is not None:
            newbound |= bound
    for name, flags in scope.symbols.items():
        _analyze_name(scope, sc, name, flags, bound, local, free, glob)
    if not is_class:
        if scope.is_funclike:
            newbound |= local
        if bound is not None:
            newbound |= bound
        newglobal |= glob
    allfree = set()
    for child in scope.children:
        child_free = set()
        _analyze(child, set(newbound), child_free, set(newglobal))
        allfree |= child_free
    newfree |= allfree
    if scope.is_funclike:
        for name in list(newfree):
            if sc.get(name) == LOCAL:
                sc[name] = CELL
                newfree.discard(name)
    # free names of nested code pass through this scope
    for name in sorted(newfree):
        if name in sc:
            continue
        if bound is not None and name not in bound:
            continue
        sc[name] = FREE
    scope.sc = sc
    free |= newfree


def analyze(tree):
    """Returns (module scope, map from id(ast node) to Scope)."""
    col = Collector()
    top = col.run(tree)
    _analyze(top, None, set(), set())
    stack = [top]
    while stack:
        s = stack.pop()
        if s.is_funclike:
            s.layout()
        stack.extend(s.children)
    return top, col.scopes
