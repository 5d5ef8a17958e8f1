"""A reader for the Ruby definition files of the BSD-licensed X12 toolkit.

The files are Ruby code used as data: constants assigned from nested builder
calls (segment and element definitions, transaction-set tables, guide
tables), a few local variables holding a loop that is used twice, and in one
file the same tables written with blocks (`segment(...) do ... end`). This
reader parses that subset of Ruby into calls and evaluates them with the
callbacks the caller gives; it never runs any code.
"""

import re


class RubyError(Exception):
    pass


TOKEN = re.compile(r"""
    (?P<nl>\n)
  | (?P<space>[ \t\r]+|\\\n)
  | (?P<comment>\#[^\n]*)
  | (?P<words>%w\[[^\]]*\])
  | (?P<str>"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')
  | (?P<num>-?\d[\d_]*(?:\.\d+)?)
  | (?P<sym>:[A-Za-z_][A-Za-z0-9_]*[?!]?)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*[?!]?)
  | (?P<punct>::|=>|==|&:|[.(),=\[\]{}|&*])
""", re.VERBOSE)


def tokenize(text, where):
    out = []
    pos = 0
    line = 1
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise RubyError("%s:%d: cannot read %r" % (where, line, text[pos:pos + 20]))
        kind = m.lastgroup
        value = m.group(kind)
        if kind == "nl":
            out.append(("nl", "\n", line))
            line += 1
        elif kind == "space":
            line += value.count("\n")
        elif kind == "comment":
            pass
        elif kind == "str":
            body = value[1:-1]
            if value[0] == '"':
                body = re.sub(r"\\(.)", lambda x: {"n": "\n", "t": "\t"}.get(x.group(1), x.group(1)), body)
            else:
                body = body.replace("\\'", "'").replace("\\\\", "\\")
            out.append(("str", body, line))
        elif kind == "words":
            out.append(("words", value[3:-1].split(), line))
            line += value.count("\n")
        elif kind == "num":
            v = value.replace("_", "")
            out.append(("num", float(v) if "." in v else int(v, 10), line))
        else:
            out.append((kind, value, line))
        pos = m.end()
    out.append(("eof", None, line))
    return out


class Call:
    """`receiver.name(args) do block end`, `A::B::name(args)` or a bare name
    (`name` with args None). `path` holds the names before the last one."""

    def __init__(self, path, name, args, block, line):
        self.path = path
        self.name = name
        self.args = args
        self.block = block
        self.line = line

    def __repr__(self):
        return "Call(%s%s, %r)" % ("::".join(self.path) + "." if self.path else "", self.name, self.args)


class Parser:
    # Statements that declare nothing the tables need.
    SKIP = {"module", "class", "end", "warn", "autoload", "require", "include", "extend", "private", "public"}

    def __init__(self, tokens, where):
        self.t = tokens
        self.i = 0
        self.where = where

    def peek(self, k=0):
        return self.t[self.i + k]

    def next(self):
        tok = self.t[self.i]
        self.i += 1
        return tok

    def expect(self, kind, value=None):
        tok = self.next()
        if tok[0] != kind or (value is not None and tok[1] != value):
            raise RubyError("%s:%d: expected %s %s, got %r" % (self.where, tok[2], kind, value or "", tok[1]))
        return tok

    def skip_nl(self):
        while self.peek()[0] == "nl":
            self.i += 1

    def statements(self, until_end):
        """Statements up to the end of the file or, in a block, up to its
        `end`: (name, value) for an assignment, (None, value) otherwise."""
        out = []
        depth = 0  # module and class bodies that are still open
        while True:
            self.skip_nl()
            tok = self.peek()
            if tok[0] == "eof":
                if until_end:
                    raise RubyError("%s: block not closed" % self.where)
                return out
            if tok[0] == "ident" and tok[1] == "end":
                self.i += 1
                if depth == 0 and until_end:
                    return out
                depth = max(0, depth - 1)
                continue
            if tok[0] == "ident" and tok[1] in ("module", "class"):
                depth += 1
                self.skip_line()
                continue
            if tok[0] == "ident" and tok[1] in self.SKIP:
                self.skip_line()
                continue
            if tok[0] == "ident" and self.peek(1)[0] == "punct" and self.peek(1)[1] == "=":
                name = self.next()[1]
                self.next()
                self.skip_nl()
                out.append((name, self.expr()))
                continue
            out.append((None, self.expr()))

    def skip_line(self):
        while self.peek()[0] not in ("nl", "eof"):
            self.i += 1

    def expr(self):
        tok = self.next()
        kind, value, line = tok
        if kind in ("str", "num", "words"):
            node = value
        elif kind == "sym":
            node = ("sym", value[1:])
        elif kind == "punct" and value == "&:":
            node = ("blockarg", self.expect("ident")[1])
        elif kind == "punct" and value == "*":
            node = ("splat", self.expr())
        elif kind == "punct" and value == "[":
            node = self.sequence("]")
        elif kind == "punct" and value == "{":
            node = ("hash", self.sequence("}"))
        elif kind == "ident":
            path = [value]
            while self.peek()[0] == "punct" and self.peek()[1] == "::":
                self.next()
                path.append(self.expect("ident")[1])
            node = Call(path[:-1], path[-1], None, None, line)
            node = self.call_rest(node)
        else:
            raise RubyError("%s:%d: unexpected %r" % (self.where, line, value))
        # Method calls on the value.
        while self.peek()[0] == "punct" and self.peek()[1] == ".":
            self.next()
            self.skip_nl()
            name = self.expect("ident")
            node = self.call_rest(Call([node], name[1], None, None, name[2]))
        if self.peek()[0] == "punct" and self.peek()[1] == "=>":
            self.next()
            self.skip_nl()
            node = ("pair", node, self.expr())
        return node

    def call_rest(self, node):
        if self.peek()[0] == "punct" and self.peek()[1] == "(":
            self.next()
            node.args = self.sequence(")")
        if self.peek()[0] == "ident" and self.peek()[1] == "do":
            self.next()
            if self.peek()[0] == "punct" and self.peek()[1] == "|":
                raise RubyError("%s:%d: block parameters are not read" % (self.where, node.line))
            node.block = self.statements(True)
        return node

    def sequence(self, close):
        out = []
        while True:
            self.skip_nl()
            if self.peek()[0] == "punct" and self.peek()[1] == close:
                self.next()
                return out
            out.append(self.expr())
            self.skip_nl()
            tok = self.next()
            if tok[0] == "punct" and tok[1] == close:
                return out
            if tok[0] != "punct" or tok[1] != ",":
                raise RubyError("%s:%d: expected , or %s, got %r" % (self.where, tok[2], close, tok[1]))


def parse_file(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return Parser(tokenize(text, path), path).statements(False)


class Evaluator:
    """Evaluates parsed calls bottom-up: arguments and block statements
    first, then `call(node, args)` of the caller, which returns the call's
    value. Local variables assigned in the file are looked up by name."""

    def __init__(self, call):
        self.call = call
        self.env = {}

    def run(self, statements):
        out = []
        for name, node in statements:
            value = self.value(node)
            if name is not None:
                self.env[name] = value
            out.append((name, value))
        return out

    def value(self, node):
        if isinstance(node, Call):
            if node.args is None and node.block is None and not node.path and node.name in self.env:
                return self.env[node.name]
            receiver = [self.value(p) if isinstance(p, Call) else p for p in node.path]
            args = [self.value(a) for a in (node.args or [])]
            if node.block is not None:
                args.extend(v for _, v in self.run(node.block) if v is not None)
            return self.call(receiver, node.name, args, node)
        if isinstance(node, list):
            return [self.value(v) for v in node]
        if isinstance(node, tuple) and node[0] == "pair":
            return ("pair", self.value(node[1]), self.value(node[2]))
        if isinstance(node, tuple) and node[0] == "hash":
            return ("hash", [self.value(v) for v in node[1]])
        return node
