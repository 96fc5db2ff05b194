# bench: a small scripting language: tokenizer, parser to node classes, tree-walking evaluator, exceptions for control flow

KEYWORDS = ("let", "fn", "if", "else", "while", "return", "print", "break")


class ScriptError(Exception):
    def __init__(self, msg, line):
        super().__init__("line %d: %s" % (line, msg))
        self.line = line


class ReturnSignal(Exception):
    def __init__(self, value):
        self.value = value


class BreakSignal(Exception):
    pass


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind = kind
        self.text = text
        self.line = line


def tokenize(src):
    tokens = []
    line = 1
    i = 0
    n = len(src)
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            i += 1
        elif c in " \t":
            i += 1
        elif c == "#":
            while i < n and src[i] != "\n":
                i += 1
        elif c.isdigit():
            j = i
            while j < n and src[j].isdigit():
                j += 1
            tokens.append(Token("num", src[i:j], line))
            i = j
        elif c.isalpha() or c == "_":
            j = i
            while j < n and (src[j].isalnum() or src[j] == "_"):
                j += 1
            word = src[i:j]
            tokens.append(Token("kw" if word in KEYWORDS else "name", word, line))
            i = j
        elif c == '"':
            j = src.index('"', i + 1)
            tokens.append(Token("str", src[i + 1:j], line))
            i = j + 1
        else:
            two = src[i:i + 2]
            if two in ("==", "!=", "<=", ">=", "&&", "||"):
                tokens.append(Token("op", two, line))
                i += 2
            else:
                tokens.append(Token("op", c, line))
                i += 1
    tokens.append(Token("eof", "", line))
    return tokens


class Node:
    line = 0


class Num(Node):
    def __init__(self, value):
        self.value = value

    def eval(self, env):
        return self.value


class Str(Node):
    def __init__(self, value):
        self.value = value

    def eval(self, env):
        return self.value


class Var(Node):
    def __init__(self, name, line):
        self.name = name
        self.line = line

    def eval(self, env):
        return env.lookup(self.name, self.line)


class BinOp(Node):
    OPS = {
        "+": lambda a, b: a + b, "-": lambda a, b: a - b, "*": lambda a, b: a * b,
        "/": lambda a, b: a // b, "%": lambda a, b: a % b, "<": lambda a, b: a < b,
        ">": lambda a, b: a > b, "<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b,
        "==": lambda a, b: a == b, "!=": lambda a, b: a != b,
    }

    def __init__(self, op, left, right, line):
        self.op = op
        self.fn = BinOp.OPS[op]
        self.left = left
        self.right = right
        self.line = line

    def eval(self, env):
        a = self.left.eval(env)
        b = self.right.eval(env)
        if self.op in ("/", "%") and b == 0:
            raise ScriptError("division by zero", self.line)
        return self.fn(a, b)


class Logic(Node):
    def __init__(self, op, left, right):
        self.op = op
        self.left = left
        self.right = right

    def eval(self, env):
        a = self.left.eval(env)
        if self.op == "&&":
            return self.right.eval(env) if a else a
        return a if a else self.right.eval(env)


class Call(Node):
    def __init__(self, callee, args, line):
        self.callee = callee
        self.args = args
        self.line = line

    def eval(self, env):
        fn = self.callee.eval(env)
        args = [a.eval(env) for a in self.args]
        if isinstance(fn, Function):
            return fn.call(args, self.line)
        if callable(fn):
            return fn(*args)
        raise ScriptError("not a function", self.line)


class Index(Node):
    def __init__(self, target, index, line):
        self.target = target
        self.index = index
        self.line = line

    def eval(self, env):
        t = self.target.eval(env)
        i = self.index.eval(env)
        try:
            return t[i]
        except (IndexError, KeyError):
            raise ScriptError("no item %r" % (i,), self.line)


class ListLit(Node):
    def __init__(self, items):
        self.items = items

    def eval(self, env):
        return [x.eval(env) for x in self.items]


class Let(Node):
    def __init__(self, name, expr, line, declare):
        self.name = name
        self.expr = expr
        self.line = line
        self.declare = declare

    def execute(self, env):
        v = self.expr.eval(env)
        if self.declare:
            env.vars[self.name] = v
        else:
            env.assign(self.name, v, self.line)


class ExprStmt(Node):
    def __init__(self, expr):
        self.expr = expr

    def execute(self, env):
        self.expr.eval(env)


class Print(Node):
    def __init__(self, expr):
        self.expr = expr

    def execute(self, env):
        env.output.append(str(self.expr.eval(env)))


class If(Node):
    def __init__(self, cond, then, other):
        self.cond = cond
        self.then = then
        self.other = other

    def execute(self, env):
        if self.cond.eval(env):
            run_block(self.then, env)
        elif self.other is not None:
            run_block(self.other, env)


class While(Node):
    def __init__(self, cond, body):
        self.cond = cond
        self.body = body

    def execute(self, env):
        try:
            while self.cond.eval(env):
                run_block(self.body, env)
        except BreakSignal:
            pass


class Break(Node):
    def execute(self, env):
        raise BreakSignal()


class Return(Node):
    def __init__(self, expr):
        self.expr = expr

    def execute(self, env):
        raise ReturnSignal(self.expr.eval(env) if self.expr is not None else None)


class FnDef(Node):
    def __init__(self, name, params, body):
        self.name = name
        self.params = params
        self.body = body

    def execute(self, env):
        env.vars[self.name] = Function(self.name, self.params, self.body, env)


def run_block(stmts, env):
    for s in stmts:
        s.execute(env)


class Env:
    def __init__(self, parent=None, output=None):
        self.vars = {}
        self.parent = parent
        self.output = output if output is not None else parent.output

    def lookup(self, name, line):
        e = self
        while e is not None:
            if name in e.vars:
                return e.vars[name]
            e = e.parent
        raise ScriptError("unknown name " + name, line)

    def assign(self, name, value, line):
        e = self
        while e is not None:
            if name in e.vars:
                e.vars[name] = value
                return
            e = e.parent
        raise ScriptError("assignment to unknown name " + name, line)


class Function:
    def __init__(self, name, params, body, closure):
        self.name = name
        self.params = params
        self.body = body
        self.closure = closure
        self.calls = 0

    def call(self, args, line):
        if len(args) != len(self.params):
            raise ScriptError("%s takes %d arguments" % (self.name, len(self.params)), line)
        self.calls += 1
        env = Env(self.closure)
        for p, a in zip(self.params, args):
            env.vars[p] = a
        try:
            run_block(self.body, env)
        except ReturnSignal as r:
            return r.value
        return None


class Parser:
    def __init__(self, tokens):
        self.toks = tokens
        self.pos = 0

    def peek(self):
        return self.toks[self.pos]

    def next(self):
        t = self.toks[self.pos]
        self.pos += 1
        return t

    def accept(self, text):
        if self.toks[self.pos].text == text and self.toks[self.pos].kind in ("op", "kw"):
            self.pos += 1
            return True
        return False

    def expect(self, text):
        t = self.next()
        if t.text != text:
            raise ScriptError("expected %s, got %r" % (text, t.text), t.line)
        return t

    def program(self):
        out = []
        while self.peek().kind != "eof":
            out.append(self.statement())
        return out

    def block(self):
        self.expect("{")
        out = []
        while not self.accept("}"):
            out.append(self.statement())
        return out

    def statement(self):
        t = self.peek()
        if t.kind == "kw":
            if t.text == "let":
                self.next()
                name = self.next().text
                self.expect("=")
                e = self.expression()
                self.expect(";")
                return Let(name, e, t.line, True)
            if t.text == "fn":
                self.next()
                name = self.next().text
                self.expect("(")
                params = []
                while not self.accept(")"):
                    params.append(self.next().text)
                    self.accept(",")
                return FnDef(name, params, self.block())
            if t.text == "if":
                self.next()
                cond = self.expression()
                then = self.block()
                other = None
                if self.accept("else"):
                    other = [self.statement()] if self.peek().text == "if" else self.block()
                return If(cond, then, other)
            if t.text == "while":
                self.next()
                cond = self.expression()
                return While(cond, self.block())
            if t.text == "return":
                self.next()
                e = None if self.peek().text == ";" else self.expression()
                self.expect(";")
                return Return(e)
            if t.text == "break":
                self.next()
                self.expect(";")
                return Break()
            if t.text == "print":
                self.next()
                e = self.expression()
                self.expect(";")
                return Print(e)
        if t.kind == "name" and self.toks[self.pos + 1].text == "=":
            self.pos += 2
            e = self.expression()
            self.expect(";")
            return Let(t.text, e, t.line, False)
        e = self.expression()
        self.expect(";")
        return ExprStmt(e)

    def expression(self):
        return self.logic_or()

    def logic_or(self):
        left = self.logic_and()
        while self.accept("||"):
            left = Logic("||", left, self.logic_and())
        return left

    def logic_and(self):
        left = self.comparison()
        while self.accept("&&"):
            left = Logic("&&", left, self.comparison())
        return left

    def comparison(self):
        left = self.additive()
        while self.peek().text in ("<", ">", "<=", ">=", "==", "!="):
            t = self.next()
            left = BinOp(t.text, left, self.additive(), t.line)
        return left

    def additive(self):
        left = self.term()
        while self.peek().text in ("+", "-"):
            t = self.next()
            left = BinOp(t.text, left, self.term(), t.line)
        return left

    def term(self):
        left = self.unary()
        while self.peek().text in ("*", "/", "%"):
            t = self.next()
            left = BinOp(t.text, left, self.unary(), t.line)
        return left

    def unary(self):
        t = self.peek()
        if t.text == "-" and t.kind == "op":
            self.next()
            return BinOp("-", Num(0), self.unary(), t.line)
        return self.postfix()

    def postfix(self):
        e = self.primary()
        while True:
            t = self.peek()
            if t.text == "(" and t.kind == "op":
                self.next()
                args = []
                while not self.accept(")"):
                    args.append(self.expression())
                    self.accept(",")
                e = Call(e, args, t.line)
            elif t.text == "[" and t.kind == "op":
                self.next()
                i = self.expression()
                self.expect("]")
                e = Index(e, i, t.line)
            else:
                return e

    def primary(self):
        t = self.next()
        if t.kind == "num":
            return Num(int(t.text))
        if t.kind == "str":
            return Str(t.text)
        if t.kind == "name":
            return Var(t.text, t.line)
        if t.text == "(":
            e = self.expression()
            self.expect(")")
            return e
        if t.text == "[":
            items = []
            while not self.accept("]"):
                items.append(self.expression())
                self.accept(",")
            return ListLit(items)
        raise ScriptError("unexpected %r" % t.text, t.line)


PROGRAM = """
# quests and an inventory, in the game's own script
fn fib(n) { if n < 2 { return n; } return fib(n - 1) + fib(n - 2); }
fn gcd(a, b) { while b != 0 { let t = b; b = a % b; a = t; } return a; }
fn make_counter(start) {
    let count = start;
    fn step(k) { count = count + k; return count; }
    return step;
}
fn sum_list(xs) {
    let i = 0; let s = 0;
    while i < len(xs) { s = s + xs[i]; i = i + 1; }
    return s;
}
fn first_over(xs, limit) {
    let i = 0;
    while 1 {
        if i >= len(xs) { break; }
        if xs[i] > limit { return xs[i]; }
        i = i + 1;
    }
    return -1;
}
let c = make_counter(SEED);
let total = 0;
let k = 0;
while k < 400 {
    total = total + c(k % 7) % 13;
    if k % 50 == 0 { print "step " + str(k) + " total " + str(total); }
    k = k + 1;
}
print fib(15 + SEED % 3);
print gcd(1071 * (SEED + 1), 462);
let items = [3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9];
print sum_list(items) + first_over(items, 7);
let j = 0;
while j < 60 { if j % 3 == 0 && j % 5 == 0 || j == 58 { print j; } j = j + 1; }
"""

BAD_PROGRAMS = ["let x = 1 / 0;", "print y;", "let a = [1, 2]; print a[5];",
                "fn f(a) { return a; } print f(1, 2);", "let = 3;"]


def main():
    builtins_ = {"len": len, "str": str}
    outputs = 0
    check = 0
    for seed in range(24):
        tokens = tokenize(PROGRAM.replace("SEED", str(seed)))
        tree = Parser(tokens).program()
        env = Env(None, [])
        env.vars.update(builtins_)
        run_block(tree, env)
        outputs += len(env.output)
        for line in env.output:
            for ch in line:
                check = (check * 31 + ord(ch)) % 1000000007
        if seed == 0:
            print("\n".join(env.output[:10]))
            print("fib calls", env.vars["fib"].calls, "tokens", len(tokens), "statements", len(tree))
    errors = []
    for src in BAD_PROGRAMS * 40:
        env = Env(None, [])
        env.vars.update(builtins_)
        try:
            run_block(Parser(tokenize(src)).program(), env)
        except ScriptError as e:
            errors.append(str(e))
    print("outputs", outputs, "check", check, "errors", len(errors), errors[:5])


main()
