# The model the templates render: one Unit per IDL file, built from omniidl's
# AST. Everything the mapping decides (C++ spellings, type-code texts,
# repository ids, sequence class names, registration order) is decided here,
# so the templates only lay text out.

import os
import re

from omniidl import idlast, idltype


class IdlError(Exception):
    """An IDL construct the mapping has no form for; reported as file:line."""

    def __init__(self, decl, message):
        Exception.__init__(self, "%s:%d: %s" % (decl.file(), decl.line(), message))


CXX_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char16_t char32_t class compl const constexpr const_cast continue decltype default delete do double
dynamic_cast else enum explicit export extern false float for friend goto if inline int long mutable
namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast return short signed sizeof static static_assert static_cast struct switch template
this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq env""".split())


def cxx_ident(name):
    return name + "_" if name in CXX_KEYWORDS else name


# IDL basic types: (C++ type, type-code element code, sequence element name)
BASIC = {
    idltype.tk_short: ("CORBA::Short", "s", "short"),
    idltype.tk_long: ("CORBA::Long", "l", "long"),
    idltype.tk_ushort: ("CORBA::UShort", "us", "unsigned_short"),
    idltype.tk_ulong: ("CORBA::ULong", "ul", "unsigned_long"),
    idltype.tk_float: ("CORBA::Float", "f", "float"),
    idltype.tk_double: ("CORBA::Double", "d", "double"),
    idltype.tk_boolean: ("unsigned char", "b", "boolean"),
    idltype.tk_octet: ("unsigned char", "o", "octet"),
    idltype.tk_char: ("CORBA::Char", "c", "char"),
    idltype.tk_any: ("CORBA::any", "a", "any"),
}

# Unbounded sequence element kinds the kit has a codec for.
SEQ_CODECS = {
    idltype.tk_long: ("CORBA::Long", "QOR::ElemLong"),
    idltype.tk_ulong: ("CORBA::ULong", "QOR::ElemULong"),
    idltype.tk_any: ("CORBA::any", "QOR::ElemAny"),
}


def repo_id(scoped):
    return "IDL:%s:1.0" % "/".join(scoped)


def unalias(t):
    """The type a chain of typedefs names (arrays are refused elsewhere)."""
    while t.kind() == idltype.tk_alias:
        t = t.decl().alias().aliasType()
    return t


class SeqClass:
    """A sequence class of the library: named after its element, nested in the
    interface whose declaration introduced it."""

    def __init__(self, unit, t, scope, decl):
        self.unit = unit
        self.bound = t.bound()
        elem = t.seqType()
        u = unalias(elem)
        self.scope = scope  # interface name or None
        self.tc = unit.tc_text(t, decl)
        self.orb = False
        if u.kind() in (idltype.tk_string, idltype.tk_octet) and self.bound == 0:
            self.orb = True
            self.cxx = "CORBA::_IDL_SEQUENCE_string" if u.kind() == idltype.tk_string \
                else "CORBA::_IDL_SEQUENCE_octet"
            self.name = self.key = self.cxx
            return
        if isinstance(elem, idltype.Base):
            ename = BASIC[elem.kind()][2]
        elif isinstance(elem, idltype.Declared):
            ename = "_".join(elem.scopedName())
        else:
            raise IdlError(decl, "sequence element type has no sequence class in this mapping")
        if self.bound:
            if u.kind() != idltype.tk_double:
                raise IdlError(decl, "only bounded sequences of double are supported")
            self.name = "_IDL_SEQUENCE_%d_%s" % (self.bound, ename)
            self.base = "QOR::BoundedSequence<%d>" % self.bound
        else:
            if u.kind() in SEQ_CODECS:
                etype, codec = SEQ_CODECS[u.kind()]
            elif u.kind() == idltype.tk_struct:
                etype, codec = unit.cxx_type(elem, scope), "QOR::ElemCoded"
            else:
                raise IdlError(decl, "sequence of this element type is not supported")
            self.name = "_IDL_SEQUENCE_" + ename
            self.base = "QOR::Sequence<%s, %s>" % (etype, codec)
        self.cxx = scope + "::" + self.name if scope else self.name
        self.key = self.cxx
        self.tc_member = TcName(self.name, scope)


class TcName:
    """Where a type's type code lives: a constant pointer _tc_<name> beside a
    type-code object; for a type nested in an interface both are static members
    of the interface (the object's name ends in an underscore)."""

    def __init__(self, name, scope):
        self.scope = scope
        self.ptr_decl = "_tc_" + name
        if scope:
            self.obj_decl = "_tc_%s_" % name
            self.obj = "%s::%s" % (scope, self.obj_decl)
            self.ptr = "%s::%s" % (scope, self.ptr_decl)
        else:
            self.obj_decl = "tc_" + name
            self.obj = self.obj_decl
            self.ptr = self.ptr_decl


class Item:
    def __init__(self, kind, **kw):
        self.kind = kind
        self.__dict__.update(kw)


class Unit:
    def __init__(self, tree, base, include_dirs, unit_files):
        self.tree = tree
        self.name = base
        self.main_file = tree.file()
        self.include_dirs = include_dirs
        self.unit_files = unit_files
        self.scoped_enums = set()
        self.pragma_problems = []
        self.collect_pragmas()
        self.known_seqs = {}  # class key -> SeqClass defined by an included file
        self.seqs = {}  # class key -> SeqClass defined by this unit
        self.items = []  # file-level constructs in declaration order
        self.forwards = []
        self.recognisers = {}  # exception cxx -> Item
        self.cc_includes = set()
        self.interfaces = []
        self.nested_names = {}  # interface -> names its class declares
        self.combined = []  # recognisers of operations raising several exceptions
        self.needs_cstring = False
        self.main_decls = [d for d in tree.declarations() if d.mainFile()]
        for d in tree.declarations():
            if not d.mainFile():
                self.scan_included(d, None)
        for d in self.main_decls:
            self.items.extend(self.file_level(d))
        self.includes = direct_includes(self.main_file)

    # ------------------------------------------------------------ pragmas
    def collect_pragmas(self):
        pragmas = list(self.tree.pragmas())

        def walk(decls):
            for d in decls:
                pragmas.extend(d.pragmas())
                if isinstance(d, idlast.Interface):
                    walk(d.contents())
                elif isinstance(d, idlast.Module):
                    walk(d.definitions())
        walk(self.tree.declarations())
        for p in pragmas:
            words = p.text().split()
            if words and words[0] == "qor_scoped_enum":
                if len(words) != 2:
                    raise Exception("%s:%d: #pragma qor_scoped_enum takes one enumeration name"
                                    % (p.file(), p.line()))
                self.scoped_enums.add(words[1])

    # ------------------------------------------------------------ names and types
    def scope_of(self, decl):
        sn = decl.scopedName()
        if len(sn) == 1:
            return None
        if len(sn) == 2:
            return sn[0]
        raise IdlError(decl, "types nested deeper than one interface are not supported")

    def cxx_decl_name(self, decl, ctx=None):
        """The C++ name of a declared type, qualified for nested types; a global
        name that a nested type of ctx would hide gets the global qualifier."""
        sn = decl.scopedName()
        if len(sn) > 1:
            return "::".join(sn)
        if ctx is not None and sn[0] in self.nested_names.get(ctx, ()):
            return "::" + sn[0]
        return sn[0]

    def cxx_type(self, t, ctx=None):
        """The C++ type an IDL type is spelled as in a member or a sequence."""
        if isinstance(t, idltype.Base):
            if t.kind() not in BASIC:
                raise Exception("unsupported basic type kind %d" % t.kind())
            return BASIC[t.kind()][0]
        if isinstance(t, idltype.String):
            return "char*"
        if isinstance(t, idltype.Sequence):
            raise Exception("anonymous sequence")
        if t.kind() == idltype.tk_alias:
            u = unalias(t)
            if isinstance(u, idltype.Sequence):
                return self.seq_for_alias(t).cxx_in(ctx)
            return self.cxx_type(u, ctx)
        if t.kind() == idltype.tk_objref:
            if t.scopedName() == ["CORBA", "Object"]:
                return "CORBA::Object"
            return self.cxx_decl_name(t.decl(), ctx)
        return self.cxx_decl_name(t.decl(), ctx)

    def seq_for_alias(self, t):
        """The sequence class a typedef of a sequence names."""
        decl = t.decl()
        while True:
            alias = decl.alias()
            at = alias.aliasType()
            if isinstance(at, idltype.Sequence):
                scope = self.scope_of(decl)
                key = SeqClass(self, at, scope, decl).key
                found = self.seqs.get(key) or self.known_seqs.get(key)
                if found is None:
                    found = SeqClass(self, at, scope, decl)
                return SeqRef(found)
            decl = at.decl()

    # Type-code texts, written out to any depth.
    def tc_text(self, t, decl):
        if isinstance(t, idltype.Base):
            if t.kind() not in BASIC:
                raise IdlError(decl, "type has no type-code text")
            return BASIC[t.kind()][1]
        if isinstance(t, idltype.String):
            return "0"
        if isinstance(t, idltype.Sequence):
            return "S{%s},%d" % (self.tc_text(t.seqType(), decl), t.bound())
        k = t.kind()
        if k == idltype.tk_alias:
            d = t.decl()
            if d.sizes():
                raise IdlError(d, "arrays are not supported")
            return self.tc_text(d.alias().aliasType(), decl)
        d = t.decl()
        sn = d.scopedName()
        if k == idltype.tk_struct:
            fields = []
            for m in d.members():
                for dd in m.declarators():
                    fields.append("%s{%s}" % (dd.identifier(), self.tc_text(m.memberType(), m)))
            return "R#%s~%s~%s" % (repo_id(sn), sn[-1], ",".join(fields))
        if k == idltype.tk_enum:
            return "E#%s~%s~%s" % (repo_id(sn), sn[-1],
                                   ",".join(e.identifier() for e in d.enumerators()))
        if k == idltype.tk_objref:
            if sn == ["CORBA", "Object"]:
                return "O#IDL:omg.org/CORBA/Object:1.0~Object"
            return "O#%s~%s" % (repo_id(sn), sn[-1])
        raise IdlError(decl, "type has no type-code text")

    # ------------------------------------------------------------ included files
    def scan_included(self, d, scope):
        """Sequence classes the included units define, so this unit reuses them."""
        if isinstance(d, idlast.Typedef):
            at = d.aliasType()
            if isinstance(at, idltype.Sequence):
                for dd in d.declarators():
                    s = SeqClass(self, at, scope, dd)
                    if not s.orb:
                        self.known_seqs.setdefault(s.key, s)
        elif isinstance(d, idlast.Struct):
            for m in d.members():
                if isinstance(m.memberType(), idltype.Sequence):
                    s = SeqClass(self, m.memberType(), scope, m)
                    if not s.orb:
                        self.known_seqs.setdefault(s.key, s)
        elif isinstance(d, idlast.Interface):
            self.nested_names[d.identifier()] = nested_identifiers(d)
            for c in d.contents():
                self.scan_included(c, d.identifier())

    # ------------------------------------------------------------ constructs
    def use_seq(self, t, scope, decl, out):
        """The class of sequence type t used at decl; a class not defined yet is
        added to out (with its registration) before the construct that uses it."""
        s = SeqClass(self, t, scope, decl)
        if s.orb:
            return s
        if s.key in self.seqs:
            return self.seqs[s.key]
        if s.key in self.known_seqs:
            return self.known_seqs[s.key]
        self.seqs[s.key] = s
        out.append(Item("sequence", seq=s, scope=scope, line=decl.line()))
        return s

    def file_level(self, d):
        out = []
        if isinstance(d, idlast.Forward):
            self.forwards.append(d.identifier())
        elif isinstance(d, idlast.Interface):
            out.append(self.interface(d))
        else:
            out.extend(self.type_decl(d, None))
        return out

    def type_decl(self, d, scope):
        out = []
        if isinstance(d, idlast.Struct):
            out.extend(self.struct(d, scope, out))
        elif isinstance(d, idlast.Enum):
            out.append(self.enum(d, scope))
        elif isinstance(d, idlast.Typedef):
            out.extend(self.typedef(d, scope))
        elif isinstance(d, idlast.Exception):
            out.append(self.exception(d, scope))
        elif isinstance(d, idlast.Forward):
            raise IdlError(d, "forward declarations inside an interface are not supported")
        elif isinstance(d, idlast.Module):
            raise IdlError(d, "modules are not supported: every declaration is global or "
                              "nested in one interface")
        elif isinstance(d, idlast.Union):
            raise IdlError(d, "unions are not supported")
        elif isinstance(d, idlast.Const):
            raise IdlError(d, "constants are not supported")
        else:
            raise IdlError(d, "declaration not supported here")
        return out

    def fields(self, d, scope, out, what):
        fields = []
        for m in d.members():
            if m.constrType():
                raise IdlError(m, "types declared inside a %s are not supported" % what)
            mt = m.memberType()
            for dd in m.declarators():
                if dd.sizes():
                    raise IdlError(dd, "arrays are not supported")
                fields.append(self.field(mt, scope, m, out, dd.identifier()))
        return fields

    def field(self, mt, scope, decl, out, name):
        u = unalias(mt)
        k = u.kind()
        init = ""
        if isinstance(mt, idltype.Sequence):
            cxx = self.use_seq(mt, scope, decl, out).cxx_in(scope)
            arg = "const %s&" % cxx
        elif isinstance(u, idltype.String):
            cxx, arg = "CORBA::String_mgr", "const char*"
        elif k == idltype.tk_objref:
            raise IdlError(decl, "reference members are not supported")
        elif (isinstance(u, idltype.Base) and k != idltype.tk_any) or k == idltype.tk_enum:
            cxx = arg = self.cxx_type(mt, scope)
            init = "{}"  # zero, not indeterminate
        else:
            cxx = self.cxx_type(mt, scope)
            arg = "const %s&" % cxx
        return Item("field", name=cxx_ident(name), cxx=cxx, init=init, arg=arg)

    def struct(self, d, scope, out):
        fields = self.fields(d, scope, out, "struct")
        sn = d.scopedName()
        return [Item("struct", name=d.identifier(), scope=scope, cxx="::".join(sn),
                     repoid=repo_id(sn), tc=self.tc_text(idltype.Declared(d, sn, idltype.tk_struct, 0), d),
                     tcn=TcName(d.identifier(), scope), fields=fields, line=d.line())]

    def enum(self, d, scope):
        sn = d.scopedName()
        return Item("enum", name=d.identifier(), scope=scope, cxx="::".join(sn),
                    scoped=d.identifier() in self.scoped_enums,
                    enumerators=[e.identifier() for e in d.enumerators()],
                    repoid=repo_id(sn), tc=self.tc_text(idltype.Declared(d, sn, idltype.tk_enum, 0), d),
                    tcn=TcName(d.identifier(), scope), line=d.line())

    def typedef(self, d, scope):
        out = []
        at = d.aliasType()
        if d.constrType():
            raise IdlError(d, "types declared inside a typedef are not supported")
        for dd in d.declarators():
            if dd.sizes():
                raise IdlError(dd, "arrays are not supported")
            if isinstance(at, idltype.Sequence):
                target = self.use_seq(at, scope, dd, out).cxx_in(scope)
            else:
                u = unalias(at)
                if isinstance(u, idltype.Sequence):
                    target = self.seq_for_alias(at).cxx_in(scope)
                elif isinstance(u, idltype.String):
                    target = "char*"
                else:
                    target = self.cxx_type(at, scope)
            out.append(Item("typedef", name=dd.identifier(), scope=scope, target=target,
                            tc=self.tc_text(at, dd), tcn=TcName(dd.identifier(), scope),
                            line=dd.line()))
        return out

    def exception(self, d, scope):
        sn = d.scopedName()
        out = []
        fields = self.fields(d, scope, out, "exception")
        if out:
            raise IdlError(d, "anonymous sequences in exceptions are not supported")
        self.needs_cstring = True
        return Item("exception", name=d.identifier(), scope=scope, cxx="::".join(sn),
                    id_text="::".join(sn), id_var="exid_" + "_".join(sn),
                    record_name="_".join(sn), repoid=repo_id(sn), fields=fields,
                    ctor_params=["%s %s" % (f.arg, f.name) for f in fields], line=d.line(),
                    ex_const=ex_const(sn))

    # ------------------------------------------------------------ interfaces
    def interface(self, d):
        if d.abstract() or d.local():
            raise IdlError(d, "abstract and local interfaces are not supported")
        inherits = d.inherits()
        if len(inherits) > 1:
            raise IdlError(d, "an interface has at most one IDL base")
        name = d.identifier()
        if len(d.scopedName()) != 1:
            raise IdlError(d, "interfaces must be global")
        self.nested_names[name] = nested_identifiers(d)
        base = None
        chain = []
        if inherits:
            x = inherits[0]
            base = x.identifier()
            while x is not None:
                if isinstance(x, idlast.Forward):
                    x = x.fullDecl()
                chain.append(x.identifier())
                x = x.inherits()[0] if x.inherits() else None
        nested = []
        ops = []
        for c in d.contents():
            if isinstance(c, idlast.Operation):
                ops.append(self.operation(c, name))
            elif isinstance(c, idlast.Attribute):
                raise IdlError(c, "attributes are not supported")
            else:
                nested.extend(self.type_decl(c, name))
        item = Item("interface", name=name, base=base, chain=chain, ops=ops, nested=nested,
                    repoid=repo_id([name]), tc="O#%s~%s" % (repo_id([name]), name),
                    tcn=TcName(name + "Ref", None), line=d.line())
        self.interfaces.append(item)
        return item

    def operation(self, op, iface):
        if op.contexts():
            raise IdlError(op, "context clauses are not supported")
        params = []
        args = []
        for p in op.parameters():
            pname = cxx_ident(p.identifier())
            if p.direction() == 2:
                raise IdlError(p, "inout arguments are not supported")
            cxx, desc = self.param(p.paramType(), p.is_in(), pname, iface, p)
            params.append("%s %s" % (cxx, pname))
            args.append(desc)
        ret_cxx, ret_desc = self.result(op.returnType(), iface, op)
        raises = [self.exception_ref(e) for e in op.raises()]
        if op.oneway() and (raises or ret_cxx != "void" or any(not p.is_in() for p in op.parameters())):
            raise IdlError(op, "a oneway operation has no result, out arguments or exceptions")
        recogniser = None
        if len(raises) == 1:
            recogniser = raises[0].name
        elif raises:
            recogniser = "raises_%s_%s" % (iface, op.identifier())
            self.combined.append(Item("combined", name=recogniser, excs=raises))
        opfields = ['"%s"' % op.identifier()]
        if op.oneway() or recogniser:
            opfields.append("true" if op.oneway() else "false")
        if recogniser:
            opfields.append(recogniser)
        return Item("op", name=cxx_ident(op.identifier()), wire=op.identifier(), ret=ret_cxx,
                    params=params, opinit="QOR::Op{%s}" % ", ".join(opfields),
                    descs=[ret_desc] + args, line=op.line())

    def exception_ref(self, e):
        sn = e.scopedName()
        cxx = "::".join(sn)
        if cxx not in self.recognisers:
            self.recognisers[cxx] = Item(
                "recogniser", name="recognise_" + "_".join(sn), cxx=cxx,
                ex_const=ex_const(sn), id_text=cxx)
        return self.recognisers[cxx]

    def iface_decl(self, t):
        d = t.decl()
        if isinstance(d, idlast.Forward) and d.fullDecl() is not None:
            d = d.fullDecl()
        return d

    def need_header_of(self, t, decl):
        """The .cc calls into the interface (in arguments need its CORBA::Object
        part), so it includes the header of the unit that declares it."""
        d = self.iface_decl(t)
        if isinstance(d, idlast.Interface):
            f = d.file()
        else:
            f = self.find_interface_file(d.identifier())
            if f is None:
                raise IdlError(decl, "interface %s is taken as an in argument but no IDL file "
                                     "of the unit list declares it" % d.identifier())
        if os.path.abspath(f) != os.path.abspath(self.main_file):
            self.cc_includes.add(os.path.splitext(os.path.basename(f))[0])

    def find_interface_file(self, name):
        pat = re.compile(r"^\s*interface\s+%s\s*[:{]" % re.escape(name), re.M)
        for f in self.unit_files:
            try:
                with open(f) as fh:
                    if pat.search(fh.read()):
                        return f
            except OSError:
                continue
        return None

    def param(self, t, is_in, pname, iface, decl):
        u = unalias(t)
        k = u.kind()
        if isinstance(u, idltype.String):
            return ("const char*", "QOR::inStr(%s)" % pname) if is_in else \
                ("char*&", "QOR::outStr(%s)" % pname)
        if k == idltype.tk_any:
            if not is_in:
                raise IdlError(decl, "out any arguments are not supported")
            return "const CORBA::any&", "QOR::inAny(%s)" % pname
        if isinstance(u, idltype.Base):
            c = BASIC[k][0]
            return (c, "QOR::inVal(%s)" % pname) if is_in else \
                (c + "&", "QOR::outVal(%s)" % pname)
        if k == idltype.tk_enum:
            c = self.cxx_decl_name(u.decl(), iface)
            return (c, "QOR::inEnum(%s)" % pname) if is_in else \
                (c + "&", "QOR::outEnum(%s)" % pname)
        if k == idltype.tk_objref:
            if u.scopedName() == ["CORBA", "Object"]:
                c, wire = "CORBA::Object", "CORBA::Object"
            else:
                d = self.iface_decl(u)
                c, wire = self.cxx_decl_name(d, iface), d.identifier()
                if is_in:
                    self.need_header_of(u, decl)
            return ("%s*" % c, "QOR::inObj(%s)" % pname) if is_in else \
                ("%s*&" % c, 'QOR::outObj(%s, "%s")' % (pname, wire))
        if k in (idltype.tk_struct, idltype.tk_sequence):
            c = self.coded_cxx(t, iface, decl)
            return ("const %s&" % c, "QOR::inCoded(%s)" % pname) if is_in else \
                ("%s*&" % c, "QOR::outNew(%s)" % pname)
        raise IdlError(decl, "argument type not supported")

    def coded_cxx(self, t, iface, decl):
        if isinstance(t, idltype.Sequence):
            raise IdlError(decl, "anonymous sequence types in operations are not supported")
        u = unalias(t)
        if isinstance(u, idltype.Sequence):
            return self.seq_for_alias(t).cxx_in(iface)
        return self.cxx_decl_name(u.decl(), iface)

    def result(self, t, iface, decl):
        u = unalias(t)
        k = u.kind()
        if k == idltype.tk_void:
            return "void", "QOR::retVoid()"
        if isinstance(u, idltype.String):
            return "char*", "QOR::retStr()"
        if k == idltype.tk_any:
            raise IdlError(decl, "any results are not supported")
        if isinstance(u, idltype.Base):
            c = BASIC[k][0]
            return c, "QOR::retVal<%s>()" % c
        if k == idltype.tk_enum:
            c = self.cxx_decl_name(u.decl(), iface)
            return c, "QOR::retEnum<%s>()" % c
        if k == idltype.tk_objref:
            if u.scopedName() == ["CORBA", "Object"]:
                return "CORBA::Object*", 'QOR::retObj<CORBA::Object>("CORBA::Object")'
            d = self.iface_decl(u)
            c = self.cxx_decl_name(d, iface)
            return c + "*", 'QOR::retObj<%s>("%s")' % (c, d.identifier())
        if k in (idltype.tk_struct, idltype.tk_sequence):
            c = self.coded_cxx(t, iface, decl)
            return c + "*", "QOR::retNew<%s>()" % c
        raise IdlError(decl, "result type not supported")


class SeqRef:
    def __init__(self, s):
        self.s = s

    def cxx_in(self, ctx):
        return self.s.cxx_in(ctx)


def _seq_cxx_in(self, ctx):
    if self.orb or self.scope:
        return self.cxx
    if ctx is not None and self.name in self.unit.nested_names.get(ctx, ()):
        return "::" + self.name
    return self.name


SeqClass.cxx_in = _seq_cxx_in


def ex_const(sn):
    """The constant that points at an exception's identifier text."""
    if len(sn) > 1:
        return "%s::ex_%s" % ("::".join(sn[:-1]), sn[-1])
    return sn[0] + "::_ex"


def nested_identifiers(iface):
    """Names an interface class declares for its nested types (a global name
    spelled inside the class must not resolve to one of them)."""
    names = set()
    for c in iface.contents():
        if isinstance(c, idlast.Typedef):
            for dd in c.declarators():
                names.add(dd.identifier())
            if isinstance(c.aliasType(), idltype.Sequence):
                st = c.aliasType().seqType()
                if isinstance(st, idltype.Declared):
                    names.add("_IDL_SEQUENCE_" + "_".join(st.scopedName()))
                elif isinstance(st, idltype.Base) and st.kind() in BASIC:
                    names.add("_IDL_SEQUENCE_" + BASIC[st.kind()][2])
        elif isinstance(c, (idlast.Struct, idlast.Enum, idlast.Exception)):
            names.add(c.identifier())
    return names


INCLUDE_RE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def direct_includes(path):
    """Base names of the IDL files the main file includes itself, in order."""
    with open(path) as fh:
        text = fh.read()
    out = []
    for inc in INCLUDE_RE.findall(text):
        b = os.path.splitext(os.path.basename(inc))[0]
        if b not in out:
            out.append(b)
    return out


def all_includes(path, include_dirs, seen=None):
    """Every IDL file the main file reaches through #include, for the build's
    dependency file."""
    if seen is None:
        seen = []
    try:
        with open(path) as fh:
            text = fh.read()
    except OSError:
        return seen
    here = os.path.dirname(os.path.abspath(path))
    for inc in INCLUDE_RE.findall(text):
        for d in [here] + include_dirs:
            cand = os.path.abspath(os.path.join(d, inc))
            if os.path.exists(cand):
                if cand not in seen:
                    seen.append(cand)
                    all_includes(cand, include_dirs, seen)
                break
    return seen
