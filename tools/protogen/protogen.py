#!/usr/bin/env python3
"""Generates the C++ message structs, their descriptor tables and their
encoders (a size pass and a write pass per message, see
src/kvl/proto/wire.hpp) from the platform's .proto files.

    protogen.py --out DIR FILE.proto...           C++ (DIR/<name>.pb.hpp, .pb.cpp)
    protogen.py --protoc-copy DIR FILE.proto...   copies for protoc whose packages
                                                   are moved below `kvlpb`, so that
                                                   protoc's classes do not collide
                                                   with ours in one binary

Understands the proto3 subset the schema uses: package, import, messages
(not nested), enums, scalar / optional / repeated / map fields and oneofs.
Fields are written, printed and compared in declaration order.

Every string and bytes field (plain, optional or repeated) is held in a
::kvl::proto::Text (a Blob with the interface of a string), so that a decode
leaves its bytes in its arena or its input instead of one heap string each;
repeated fields are ::kvl::proto::List values, whose storage a decode cuts
from its arena too. One field option changes the C++ storage: a plain `bytes`
field marked `[ctype = STRING_PIECE]` is a ::kvl::proto::Blob, which can
refer to contents that live as long as the process instead of copying them
(and is left out of a splicing encode's bytes then). protoc keeps such fields
plain strings, so the wire format is the same. Texts and bytes in oneofs and
maps stay std::string.
"""

import argparse
import os
import re
import sys

SCALARS = {
    # proto type: (kind, C++ type, wire type)
    "bool": ("Bool", "bool", 0),
    "int32": ("Int32", "std::int32_t", 0),
    "uint32": ("Uint32", "std::uint32_t", 0),
    "int64": ("Int64", "std::int64_t", 0),
    "uint64": ("Uint64", "std::uint64_t", 0),
    "float": ("Float", "float", 5),
    "string": ("String", "std::string", 2),
    "bytes": ("Bytes", "std::string", 2),
}

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return
short signed sizeof static static_assert static_cast struct switch template this thread_local
throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq
""".split())


class Field:
    def __init__(self, name, number, label, type_name, oneof=None, map_value=None):
        self.name = name
        self.number = number
        self.label = label  # "", "optional", "repeated", "map", "oneof"
        self.type_name = type_name  # for maps: the value type
        self.oneof = oneof
        self.map_value = map_value
        self.resolved = None  # ("scalar", name) | ("message", Message) | ("enum", Enum)
        self.blob = False  # a plain bytes field stored as ::kvl::proto::Blob
        self.text = False  # a string or bytes field stored as ::kvl::proto::Text (a TextList when repeated)


class Oneof:
    def __init__(self, name):
        self.name = name
        self.fields = []


class NamedType:
    """A message or enum: its name, package and the file declaring it."""

    def __init__(self, name, package, proto_file):
        self.name = name
        self.package = package
        self.proto_file = proto_file

    @property
    def full_name(self):
        return f"{self.package}.{self.name}" if self.package else self.name

    @property
    def cpp(self):
        return f"::{self.package}::{self.name}" if self.package else f"::{self.name}"


class Message(NamedType):
    def __init__(self, name, package, proto_file):
        super().__init__(name, package, proto_file)
        self.fields = []
        self.oneofs = []


class Enum(NamedType):
    def __init__(self, name, package, proto_file):
        super().__init__(name, package, proto_file)
        self.values = []


class ProtoFile:
    def __init__(self, path):
        self.path = path
        self.base = os.path.splitext(os.path.basename(path))[0]
        self.package = ""
        self.imports = []
        self.messages = []
        self.enums = []


TOKEN = re.compile(r'\s*(?:(//[^\n]*)|(/\*.*?\*/)|("[^"]*")|([A-Za-z_][A-Za-z0-9_.]*)|(-?\d+)|(.))', re.S)


def tokenize(text):
    tokens = []
    pos = 0
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            break
        pos = m.end()
        if m.group(1) or m.group(2):
            continue
        tok = m.group(3) or m.group(4) or m.group(5) or m.group(6)
        if tok is None or tok.strip() == "":
            continue
        tokens.append(tok)
    return tokens


class Parser:
    def __init__(self, path):
        self.file = ProtoFile(path)
        with open(path, encoding="utf-8") as f:
            self.tokens = tokenize(f.read())
        self.pos = 0

    def fail(self, what):
        raise SystemExit(f"{self.file.path}: {what} near token {self.pos}: {self.tokens[self.pos:self.pos + 5]}")

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else None

    def next(self):
        tok = self.peek()
        if tok is None:
            self.fail("unexpected end of file")
        self.pos += 1
        return tok

    def expect(self, tok):
        got = self.next()
        if got != tok:
            self.fail(f"expected {tok!r}, got {got!r}")

    def parse(self):
        while self.peek() is not None:
            tok = self.next()
            if tok == "syntax":
                self.expect("=")
                if self.next() != '"proto3"':
                    self.fail("only proto3 is supported")
                self.expect(";")
            elif tok == "package":
                self.file.package = self.next()
                self.expect(";")
            elif tok == "import":
                self.file.imports.append(self.next().strip('"'))
                self.expect(";")
            elif tok == "message":
                self.parse_message()
            elif tok == "enum":
                self.parse_enum()
            elif tok == "option":
                while self.next() != ";":
                    pass
            else:
                self.fail(f"unexpected {tok!r}")
        return self.file

    def parse_enum(self):
        enum = Enum(self.next(), self.file.package, self.file)
        self.expect("{")
        while self.peek() != "}":
            name = self.next()
            self.expect("=")
            number = int(self.next())
            self.expect(";")
            enum.values.append((name, number))
        self.expect("}")
        self.file.enums.append(enum)

    def parse_message(self):
        msg = Message(self.next(), self.file.package, self.file)
        self.expect("{")
        while self.peek() != "}":
            tok = self.peek()
            if tok == "oneof":
                self.next()
                oneof = Oneof(self.next())
                msg.oneofs.append(oneof)
                self.expect("{")
                while self.peek() != "}":
                    type_name = self.next()
                    field = self.parse_field_rest("oneof", type_name)
                    field.oneof = oneof
                    oneof.fields.append(field)
                    msg.fields.append(field)
                self.expect("}")
            elif tok == "map":
                self.next()
                self.expect("<")
                key = self.next()
                self.expect(",")
                value = self.next()
                self.expect(">")
                if key != "string":
                    self.fail("only string map keys are supported")
                msg.fields.append(self.parse_field_rest("map", value))
            elif tok in ("optional", "repeated"):
                label = self.next()
                msg.fields.append(self.parse_field_rest(label, self.next()))
            else:
                msg.fields.append(self.parse_field_rest("", self.next()))
        self.expect("}")
        self.file.messages.append(msg)

    def parse_field_rest(self, label, type_name):
        name = self.next()
        self.expect("=")
        number = int(self.next())
        field = Field(name, number, label, type_name)
        if self.peek() == "[":
            self.next()
            option = [self.next(), self.next(), self.next()]
            if option != ["ctype", "=", "STRING_PIECE"]:
                self.fail(f"unsupported field option {' '.join(option)!r}")
            self.expect("]")
            field.blob = True
        self.expect(";")
        return field


def resolve(files):
    types = {}
    for f in files:
        for m in f.messages + f.enums:
            if m.full_name in types:
                raise SystemExit(f"duplicate type {m.full_name}")
            types[m.full_name] = m
    for f in files:
        for m in f.messages:
            numbers = set()
            for field in m.fields:
                if field.number in numbers or field.number <= 0:
                    raise SystemExit(f"{m.full_name}.{field.name}: bad or duplicate number")
                numbers.add(field.number)
                t = field.type_name
                if t in SCALARS:
                    field.resolved = ("scalar", t)
                    continue
                candidates = [f"{m.package}.{t}" if m.package else t, t]
                target = next((types[c] for c in candidates if c in types), None)
                if target is None:
                    raise SystemExit(f"{m.full_name}.{field.name}: unknown type {t}")
                field.resolved = ("message", target) if isinstance(target, Message) else ("enum", target)
            for field in m.fields:
                kind = field.resolved[0]
                if field.label == "repeated" and kind == "scalar" and field.type_name not in ("string", "bytes"):
                    raise SystemExit(f"{m.full_name}.{field.name}: repeated numbers are not supported")
                if field.label == "oneof" and kind == "enum":
                    raise SystemExit(f"{m.full_name}.{field.name}: enumerations in oneofs are not supported")
                if field.label == "oneof" and kind == "scalar" and field.type_name not in ("string", "bytes"):
                    raise SystemExit(f"{m.full_name}.{field.name}: numbers in oneofs are not supported")
                if field.label == "optional" and kind == "enum":
                    raise SystemExit(f"{m.full_name}.{field.name}: optional enumerations are not supported")
                if field.label == "map" and kind == "enum":
                    raise SystemExit(f"{m.full_name}.{field.name}: enumeration map values are not supported")
                if field.label == "optional" and kind == "message":
                    field.label = ""  # a message field has presence anyway
                if field.blob and field.type_name == "string":
                    field.blob = False
                    if field.label not in ("", "repeated"):
                        raise SystemExit(f"{m.full_name}.{field.name}: only plain and repeated string fields can be marked")
                if field.blob and (field.label or field.type_name != "bytes"):
                    raise SystemExit(f"{m.full_name}.{field.name}: only plain bytes fields can be blobs")
                if (kind == "scalar" and field.type_name in ("string", "bytes") and not field.blob
                        and field.label in ("", "optional", "repeated")):
                    field.text = True
            # Members of one oneof must be declared together.
            seen = []
            for field in m.fields:
                if field.oneof is not None:
                    if seen and seen[-1] is not field.oneof and field.oneof in seen:
                        raise SystemExit(f"{m.full_name}: oneof {field.oneof.name} is split")
                    if not seen or seen[-1] is not field.oneof:
                        seen.append(field.oneof)


def camel(name):
    return "".join(part[:1].upper() + part[1:] for part in name.split("_") if part)


def snake(name):
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name)
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", s)
    return s.lower()


def ident(name):
    return name + "_" if name in CPP_KEYWORDS else name


def field_kind(field):
    kind, target = field.resolved
    if field.blob or (field.text and field.type_name == "bytes"):
        return "Blob"
    if field.text:
        return "Text"
    if kind == "scalar":
        return SCALARS[target][0]
    return "Message" if kind == "message" else "Enum"


def value_cpp(field):
    kind, target = field.resolved
    if kind == "scalar":
        return SCALARS[target][1]
    return target.cpp


def wire_type(field):
    if field.label == "map":
        return 2
    kind, target = field.resolved
    if kind == "scalar":
        return SCALARS[target][2]
    return 2 if kind == "message" else 0


def member_cpp(field):
    if field.blob:
        return "::kvl::proto::Blob"
    v = "::kvl::proto::Text" if field.text else value_cpp(field)
    kind = field.resolved[0]
    if field.label == "repeated" and field.text:
        return "::kvl::proto::TextList"
    if field.label == "repeated":
        return f"::kvl::proto::List<{v}>"
    if field.label == "map":
        return f"std::map<std::string, {v}>"
    if field.label == "optional":
        return f"std::optional<{v}>"
    if kind == "message":
        return f"::kvl::proto::Box<{v}>"
    return v


def default_init(field):
    kind = field.resolved[0]
    if field.label:
        return ""
    if kind == "enum":
        return "{}"
    if kind == "scalar" and field.type_name not in ("string", "bytes"):
        return " = 0" if field.type_name != "bool" else " = false"
    return ""


def varint_len(v):
    n = 1
    while v >= 0x80:
        v >>= 7
        n += 1
    return n


def oneof_class(oneof):
    return camel(oneof.name) + "Oneof"


def ordered_messages(f):
    """The file's messages, each after the messages of this file it holds."""
    done = []
    state = {}

    def visit(m):
        if state.get(m.name) == "done":
            return
        if state.get(m.name) == "active":
            raise SystemExit(f"{m.full_name}: messages that hold themselves are not supported")
        state[m.name] = "active"
        for field in m.fields:
            kind, target = field.resolved
            if kind == "message" and target.proto_file is f:
                visit(target)
        state[m.name] = "done"
        done.append(m)

    for m in f.messages:
        visit(m)
    return done


def emit_header(f, files_by_base):
    out = []
    w = out.append
    w(f"// Generated by tools/protogen/protogen.py from proto/{f.base}.proto. Do not edit.")
    w("#pragma once")
    w("")
    w("#include <cstdint>")
    w("#include <map>")
    w("#include <optional>")
    w("#include <string>")
    w("#include <vector>")
    w("")
    w('#include "kvl/proto/runtime.hpp"')
    for imp in f.imports:
        w(f'#include "kvl/proto/{os.path.splitext(imp)[0]}.pb.hpp"')
    w("")
    ns_open = f"namespace {f.package.replace('.', '::')} {{" if f.package else ""
    ns_close = f"}}  // namespace {f.package.replace('.', '::')}" if f.package else ""
    if ns_open:
        w(ns_open)
        w("")
    for m in f.messages:
        w(f"struct {m.name};")
    w("")
    for e in f.enums:
        w(f"enum class {e.name} : std::int32_t {{")
        for name, number in e.values:
            w(f"  {ident(name)} = {number},")
        w("};")
        w(f"extern const ::kvl::proto::EnumInfo k{e.name}Info;")
        w("")
    for m in ordered_messages(f):
        w(f"struct {m.name} {{")
        for oi, oneof in enumerate(m.oneofs):
            cls = oneof_class(oneof)
            w(f"  class {cls} : public ::kvl::proto::OneofBase {{")
            w("   public:")
            w("    enum class Case : std::uint32_t {")
            w("      None = 0,")
            for field in oneof.fields:
                w(f"      {ident(field.name)} = {field.number},")
            w("    };")
            w("    Case which() const noexcept { return static_cast<Case>(number()); }")
            for field in oneof.fields:
                idx = m.fields.index(field)
                t = value_cpp(field)
                n = field.name
                fp = f"({m.name}::proto_info.fields + {idx})"
                w(f"    bool has_{n}() const noexcept {{ return member() == {fp}; }}")
                w(f"    {t}* get_{n}() noexcept {{ return get_as<{t}>({fp}); }}")
                w(f"    const {t}* get_{n}() const noexcept {{ return get_as<{t}>({fp}); }}")
                w(f"    {t}& set_{n}() {{ return set_as<{t}>({fp}); }}")
                w(f"    {t}& set_{n}({t}&& value) {{ return set_as<{t}>({fp}, std::move(value)); }}")
                w(f"    {t}& set_{n}(const {t}& value) {{ return set_as<{t}>({fp}, {t}(value)); }}")
            w(f"    friend bool operator==(const {cls}& a, const {cls}& b) {{ return ::kvl::proto::oneof_equal(a, b); }}")
            w("  };")
            w("")
        emitted_oneofs = set()
        for field in m.fields:
            if field.oneof is not None:
                if field.oneof.name not in emitted_oneofs:
                    emitted_oneofs.add(field.oneof.name)
                    w(f"  {oneof_class(field.oneof)} {ident(field.oneof.name)};")
                continue
            w(f"  {member_cpp(field)} {ident(field.name)}{default_init(field)};")
        w("")
        w("  static const ::kvl::proto::MessageInfo proto_info;")
        relocatable = "false" if any(fl.label == "map" for fl in m.fields) else "true"
        w("  // Whether a value may move as plain bytes (no member refers into the value itself).")
        w(f"  static constexpr bool kvl_relocatable = {relocatable};")
        if encoder_supported(m):
            w("  // The generated encoder's size and write passes (kvl/proto/wire.hpp).")
            w(f"  static std::size_t proto_encoded_len(const {m.name}& m, ::kvl::proto::detail::SizeCache& cache);")
            w(f"  static char* proto_write(const {m.name}& m, char* p, const std::uint32_t*& lengths);")
        w("  // The generated decoder (kvl/proto/reader.hpp).")
        w(f"  static void proto_decode({m.name}& m, ::kvl::proto::detail::Reader& r, const std::uint8_t* limit, std::uint32_t budget);")
        w("  static void* operator new(std::size_t size) { return ::kvl::proto::detail::allocate_message(size); }")
        w("  static void operator delete(void* p) noexcept { ::kvl::proto::detail::release_message(p); }")
        w(f"  friend bool operator==(const {m.name}& a, const {m.name}& b) {{")
        w("    return ::kvl::proto::detail::equal(proto_info, &a, &b);")
        w("  }")
        w("};")
        w("")
    if ns_close:
        w(ns_close)
        w("")
    # Aliases in the form `<package>::<message_in_snake_case>::<OneofName>`.
    aliases = [(m, o) for m in f.messages for o in m.oneofs]
    if aliases:
        for m, o in aliases:
            ns = (f.package.replace(".", "::") + "::" if f.package else "") + snake(m.name)
            w(f"namespace {ns} {{")
            w(f"using {camel(o.name)} = {m.cpp}::{oneof_class(o)};")
            w(f"}}  // namespace {ns}")
        w("")
    return "\n".join(out)


def emit_source(f):
    out = []
    w = out.append
    w(f"// Generated by tools/protogen/protogen.py from proto/{f.base}.proto. Do not edit.")
    w(f'#include "kvl/proto/{f.base}.pb.hpp"')
    w("")
    w("#include <cstddef>")
    w("#include <cstring>")
    w("")
    w('#include "kvl/proto/reader.hpp"')
    w('#include "kvl/proto/wire.hpp"')
    w("")
    w("#if defined(__GNUC__)")
    w('#pragma GCC diagnostic ignored "-Winvalid-offsetof"')
    w("#endif")
    w("")
    if f.package:
        w(f"namespace {f.package.replace('.', '::')} {{")
        w("")
    w("namespace {")
    w("")
    w("using ::kvl::proto::Card;")
    w("using ::kvl::proto::Kind;")
    w("")
    for e in f.enums:
        w(f"constexpr ::kvl::proto::EnumValue k{e.name}Values[] = {{")
        for name, number in e.values:
            w(f'    {{{number}, "{name}"}},')
        w("};")
        w("")
    w("}  // namespace")
    w("")
    for e in f.enums:
        w(f'extern constinit const ::kvl::proto::EnumInfo k{e.name}Info = {{"{e.name}", k{e.name}Values, {len(e.values)}}};')
        w("")
    for m in f.messages:
        lines = []
        for field in m.fields:
            kind = field_kind(field)
            label = field.label
            card = {"": "Plain", "optional": "Optional", "repeated": "Repeated", "map": "Map", "oneof": "Oneof"}[label]
            wt = 2 if label == "map" else wire_type(field)
            key = field.number * 8 + wt
            if field.oneof is not None:
                offset = f"offsetof({m.name}, {ident(field.oneof.name)})"
                oneof_name = f'"{field.oneof.name}"'
                oneof_index = m.oneofs.index(field.oneof)
                first = "true" if field.oneof.fields[0] is field else "false"
                span = len(field.oneof.fields) if field.oneof.fields[0] is field else 0
            else:
                offset = f"offsetof({m.name}, {ident(field.name)})"
                oneof_name = "nullptr"
                oneof_index = 0
                first = "false"
                span = 0
            rk, target = field.resolved
            msg = f"&{target.cpp}::proto_info" if rk == "message" else "nullptr"
            en = "nullptr"
            if rk == "enum":
                en = f"&{('::' + target.package.replace('.', '::') + '::') if target.package else '::'}k{target.name}Info"
            vec = f"&::kvl::proto::detail::vec_ops<{target.cpp}>" if (label == "repeated" and rk == "message") else "nullptr"
            mp = f"&::kvl::proto::detail::map_ops<{value_cpp(field)}>" if label == "map" else "nullptr"
            if card == "Plain":
                op = {"Blob": "Blob", "Text": "TextPiece", "Bool": "Bool", "Uint32": "Unsigned32", "Int32": "Signed32",
                      "Enum": "Signed32", "Uint64": "Number64", "Int64": "Number64", "Float": "Float",
                      "Message": "Message"}[kind]
            elif card == "Repeated":
                op = {"Message": "RepeatedMessage", "Text": "RepeatedTextPiece", "Blob": "RepeatedTextPiece"}[kind]
            else:
                op = card
            lines.append(
                f'    {{{field.number}, Kind::{kind}, Card::{card}, ::kvl::proto::Op::{op}, {wt}, {varint_len(key)}, {key}, '
                f'static_cast<std::uint32_t>({offset}), "{field.name}", {oneof_name}, "{camel(field.name)}", '
                f'{msg}, {en}, {vec}, {mp}, {oneof_index}, {first}, {span}}},')
        max_number = max([fl.number for fl in m.fields], default=0)
        by_number = [-1] * (max_number + 1)
        for i, fl in enumerate(m.fields):
            by_number[fl.number] = i
        fields_name = f"k{m.name}Fields"
        by_name = f"k{m.name}ByNumber"
        fast_name = f"k{m.name}FastKeys"
        # One-byte keys (fields 1 to 15) with the field's own wire type.
        fast = [0] * 128
        for i, fl in enumerate(m.fields):
            key = fl.number * 8 + (2 if fl.label == "map" else wire_type(fl))
            if key < 128:
                if i + 1 > 255:
                    raise SystemExit(f"{m.full_name}: too many fields for the key table")
                fast[key] = i + 1
        w("namespace {")
        if m.fields:
            w(f"constinit const ::kvl::proto::FieldInfo {fields_name}[] = {{")
            out.extend(lines)
            w("};")
        w(f"constexpr std::int16_t {by_name}[] = {{{', '.join(str(x) for x in by_number)}}};")
        w(f"constexpr std::uint8_t {fast_name}[128] = {{{', '.join(str(x) for x in fast)}}};")
        w("}  // namespace")
        w(f"constinit const ::kvl::proto::MessageInfo {m.name}::proto_info = {{")
        w(f'    "{m.name}", "{m.full_name}", sizeof({m.name}), {fields_name if m.fields else "nullptr"}, {len(m.fields)},')
        prefetch = "-1"
        for fl in m.fields:
            if fl.oneof is not None:
                prefetch = (f"static_cast<std::int32_t>(offsetof({m.name}, {ident(fl.oneof.name)}) + "
                            "::kvl::proto::OneofBase::kValueOffset)")
                break
            if fl.resolved[0] == "message" and fl.label == "":
                prefetch = f"static_cast<std::int32_t>(offsetof({m.name}, {ident(fl.name)}))"
                break
        if encoder_supported(m):
            enc = (f"\n    [](const void* x, ::kvl::proto::detail::SizeCache& c) -> std::size_t {{ "
                   f"return {m.name}::proto_encoded_len(*static_cast<const {m.name}*>(x), c); }},"
                   f"\n    [](const void* x, char* p, const std::uint32_t*& l) -> char* {{ "
                   f"return {m.name}::proto_write(*static_cast<const {m.name}*>(x), p, l); }}")
        else:
            enc = " nullptr, nullptr"
        dec = (f"\n    [](void* x, ::kvl::proto::detail::Reader& r, const std::uint8_t* limit, std::uint32_t budget) {{ "
               f"{m.name}::proto_decode(*static_cast<{m.name}*>(x), r, limit, budget); }}")
        w(f"    {by_name}, {max_number}, &::kvl::proto::detail::message_ops<{m.name}>, {prefetch}, {fast_name},{enc},{dec}}};")
        w("")
    out.extend(emit_encoders(f))
    out.extend(emit_decoders(f))
    if f.package:
        w(f"}}  // namespace {f.package.replace('.', '::')}")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# The generated encoder: per message a size pass and a write pass in straight
# lines, one block per field in declaration order, with the keys as
# constants and nested messages called directly. Byte for byte what the
# table-driven encoder (src/kvl/proto/codec.cpp) writes: default scalars
# left out, present message fields, set optional scalars and set oneof
# members always written; a map entry leaves out an empty key and an empty
# value.


def encoder_supported(m):
    """Whether the generator writes m's encoder (else the table encodes it)."""
    for field in m.fields:
        if field.label == "map" and field.resolved[0] == "scalar" and field.type_name not in ("string", "bytes"):
            return False
    return True


def has_fields(field):
    return bool(field.resolved[1].fields)


def prefetch_of(sub, element):
    """The pointer to the first heap part of a value of `sub` (as the table's
    prefetch_offset names it), or None."""
    for fl in sub.fields:
        if fl.oneof is not None:
            return f"{element}.{ident(fl.oneof.name)}.value()"
        if fl.resolved[0] == "message" and fl.label == "":
            return f"{element}.{ident(fl.name)}.get()"
    return None


def field_key(field):
    key = field.number * 8 + (2 if field.label == "map" else wire_type(field))
    return key, varint_len(key)


def number_wire(field, value):
    """The varint of a number field's value (int32 and enumerations sign-extended)."""
    kind, target = field.resolved
    if kind == "enum" or field.type_name == "int32":
        return f"signed32_wire(static_cast<std::int32_t>({value}))"
    return f"static_cast<std::uint64_t>({value})"


def size_block(m, field):
    key, kl = field_key(field)
    x = f"m.{ident(field.name)}"
    kind, target = field.resolved
    label = field.label
    t = field.type_name
    if label == "":
        if field.blob or field.text:
            return [f"  if (const std::size_t s = {x}.size()) n += {kl} + delimited_len(s);"]
        if kind == "message":
            if not has_fields(field):
                return [f"  if ({x}) n += {kl + 1};"]
            return [f"  if ({x}) n += {kl} + delimited_len(nested_len<{len_fn(m, target)}>(*{x}, cache));"]
        if t in ("string", "bytes"):
            return [f"  if (!{x}.empty()) n += {kl} + delimited_len({x}.size());"]
        if t == "bool":
            return [f"  if ({x}) n += {kl + 1};"]
        if t == "float":
            return [f"  if ({x} != 0.0f) n += {kl + 4};"]
        if kind == "enum":
            return [f"  if (static_cast<std::int32_t>({x}) != 0) n += {kl} + varint_len({number_wire(field, x)});"]
        return [f"  if ({x} != 0) n += {kl} + varint_len({number_wire(field, x)});"]
    if label == "optional":
        if t in ("string", "bytes"):
            return [f"  if ({x}) n += {kl} + delimited_len({x}->size());"]
        if t == "bool":
            return [f"  if ({x}) n += {kl + 1};"]
        if t == "float":
            return [f"  if ({x}) n += {kl + 4};"]
        return [f"  if ({x}) n += {kl} + varint_len({number_wire(field, '*' + x)});"]
    if label == "repeated":
        if kind != "message":
            return [f"  for (const auto& s : {x}) n += {kl} + delimited_len(s.size());"]
        if not has_fields(field):
            return [f"  n += {x}.size() * {kl + 1};"]
        lines = ["  {",
                 f"    const std::size_t count = {x}.size();",
                 f"    const {target.cpp}* e = {x}.data();",
                 "    for (std::size_t k = 0; k < count; ++k) {"]
        ahead = prefetch_of(target, "e[k + 2]")
        if ahead:
            lines.append(f"      if (k + 2 < count) prefetch({ahead});")
        lines += [f"      n += {kl} + delimited_len(nested_len<{len_fn(m, target)}>(e[k], cache));", "    }", "  }"]
        return lines
    if label == "map":
        if kind == "message":
            value = f"nested_len<{len_fn(m, target)}>(value, cache)" if has_fields(field) else "0"
        else:
            value = "value.size()"
        return [f"  for (const auto& [key, value] : {x}) {{",
                f"    const std::size_t value_len = {value};",
                "    const std::size_t entry = (key.empty() ? 0 : 1 + delimited_len(key.size())) + "
                "(value_len == 0 ? 0 : 1 + delimited_len(value_len));",
                f"    n += {kl} + delimited_len(entry);",
                "  }"]
    raise SystemExit(f"{field.name}: no encoder for label {label!r}")


def oneof_dispatch(m, oneof, cases):
    """The code of a oneof: for each member (field, statements) run when it
    is the set one. Few members are told apart by the address of their
    table entry, many by a switch on the field number."""
    x = f"m.{ident(oneof.name)}"
    lines = [f"  if (const ::kvl::proto::FieldInfo* member = {x}.member()) {{",
             f"    [[maybe_unused]] const void* v = {x}.value();"]
    if len(cases) == 1:
        lines.append("    static_cast<void>(member);")
    if len(cases) <= 4:
        for i, (field, body) in enumerate(cases):
            entry = f"k{m.name}Fields + {m.fields.index(field)}"
            if i == len(cases) - 1:
                lines.append("    } else {" if i else "    {  // the one member")
            else:
                lines.append(f"    {'} else ' if i else ''}if (member == {entry}) {{")
            lines += ["      " + b for b in body]
        lines += ["    }", "  }"]
        return lines
    lines.append("    switch (member->number) {")
    for field, body in cases:
        lines.append(f"      case {field.number}:")
        lines += ["        " + b for b in body] + ["        break;"]
    lines += ["      default:", "        break;", "    }", "  }"]
    return lines


def oneof_size_block(m, oneof):
    cases = []
    for field in oneof.fields:
        key, kl = field_key(field)
        kind, target = field.resolved
        if kind == "message":
            if has_fields(field):
                add = f"{kl} + delimited_len(nested_len<{len_fn(m, target)}>(*static_cast<const {target.cpp}*>(v), cache))"
            else:
                add = f"{kl + 1}"
        else:
            add = f"{kl} + delimited_len(static_cast<const std::string*>(v)->size())"
        cases.append((field, [f"n += {add};"]))
    return oneof_dispatch(m, oneof, cases)


def write_block(m, field):
    key, kl = field_key(field)
    k = f"p = put_key<{key}>(p);"
    x = f"m.{ident(field.name)}"
    kind, target = field.resolved
    label = field.label
    t = field.type_name
    if label == "":
        if field.blob:
            return [f"  if (!{x}.empty()) {{", f"    {k}", f"    p = put_blob(p, {x});", "  }"]
        if field.text:
            return [f"  if (const std::string_view s = {x}.str(); !s.empty()) {{",
                    f"    {k}", "    p = put_some_bytes(p, s.data(), s.size());", "  }"]
        if kind == "message":
            if not has_fields(field):
                return [f"  if ({x}) {{", f"    {k}", "    *p++ = 0;", "  }"]
            return [f"  if ({x}) {{", f"    {k}", f"    p = put_nested<{write_fn(m, target)}>(p, *{x}, lengths);", "  }"]
        if t in ("string", "bytes"):
            return [f"  if (!{x}.empty()) {{", f"    {k}", f"    p = put_some_bytes(p, {x}.data(), {x}.size());", "  }"]
        if t == "bool":
            return [f"  if ({x}) {{", f"    {k}", "    *p++ = 1;", "  }"]
        if t == "float":
            return [f"  if ({x} != 0.0f) {{", f"    {k}", f"    std::memcpy(p, &{x}, 4);", "    p += 4;", "  }"]
        cond = f"static_cast<std::int32_t>({x}) != 0" if kind == "enum" else f"{x} != 0"
        return [f"  if ({cond}) {{", f"    {k}", f"    p = put_varint(p, {number_wire(field, x)});", "  }"]
    if label == "optional":
        if t in ("string", "bytes"):
            body = [f"    p = put_bytes(p, *{x});"]
        elif t == "bool":
            body = [f"    *p++ = *{x} ? 1 : 0;"]
        elif t == "float":
            body = [f"    std::memcpy(p, &*{x}, 4);", "    p += 4;"]
        else:
            body = [f"    p = put_varint(p, {number_wire(field, '*' + x)});"]
        return [f"  if ({x}) {{", f"    {k}"] + body + ["  }"]
    if label == "repeated":
        if kind != "message":
            return [f"  for (const auto& s : {x}) {{", f"    {k}", "    p = put_bytes(p, std::string_view(s.data(), s.size()));", "  }"]
        if not has_fields(field):
            return [f"  for (std::size_t k = 0, count = {x}.size(); k < count; ++k) {{", f"    {k}", "    *p++ = 0;", "  }"]
        lines = ["  {",
                 f"    const std::size_t count = {x}.size();",
                 f"    const {target.cpp}* e = {x}.data();",
                 "    for (std::size_t k = 0; k < count; ++k) {"]
        ahead = prefetch_of(target, "e[k + 2]")
        if ahead:
            lines.append(f"      if (k + 2 < count) prefetch({ahead});")
        lines += [f"      {k}", f"      p = put_nested<{write_fn(m, target)}>(p, e[k], lengths);", "    }", "  }"]
        return lines
    if label == "map":
        if kind == "message":
            value = "*lengths++" if has_fields(field) else "0"
            put_value = [f"      p = {write_fn(m, target)}(value, p, lengths);"] if has_fields(field) else []
        else:
            value = "value.size()"
            put_value = ["      std::memcpy(p, value.data(), value_len);", "      p += value_len;"]
        return [f"  for (const auto& [key, value] : {x}) {{",
                "    const std::size_t key_part = key.empty() ? 0 : 1 + delimited_len(key.size());",
                f"    const std::size_t value_len = {value};",
                f"    {k}",
                "    p = put_varint(p, key_part + (value_len == 0 ? 0 : 1 + delimited_len(value_len)));",
                "    if (!key.empty()) {",
                "      *p++ = 0x0A;",
                "      p = put_some_bytes(p, key.data(), key.size());",
                "    }",
                "    if (value_len != 0) {",
                "      *p++ = 0x12;",
                "      p = put_len(p, value_len);"] + put_value + ["    }", "  }"]
    raise SystemExit(f"{field.name}: no encoder for label {label!r}")


def oneof_write_block(m, oneof):
    cases = []
    for field in oneof.fields:
        key, kl = field_key(field)
        kind, target = field.resolved
        body = [f"p = put_key<{key}>(p);"]
        if kind == "message":
            if has_fields(field):
                body.append(f"p = put_nested<{write_fn(m, target)}>(p, *static_cast<const {target.cpp}*>(v), lengths);")
            else:
                body.append("*p++ = 0;")
        else:
            body.append("p = put_bytes(p, *static_cast<const std::string*>(v));")
        cases.append((field, body))
    return oneof_dispatch(m, oneof, cases)


def len_fn(m, target):
    """The size pass of `target` as called from m's: the file's own
    function where it is m's file (so that the compiler may inline it),
    else the struct's."""
    if target.proto_file is m.proto_file:
        return f"encoded_len_{target.name}"
    return f"{target.cpp}::proto_encoded_len"


def write_fn(m, target):
    if target.proto_file is m.proto_file:
        return f"write_{target.name}"
    return f"{target.cpp}::proto_write"


def emit_encoders(f):
    """The encoders of f's messages: the passes as functions of the file
    (declared first, as they call each other), and the structs' entry points
    calling them."""
    messages = [m for m in f.messages if encoder_supported(m)]
    if not messages:
        return []
    out = ["namespace {", ""]
    for m in messages:
        out.append(f"std::size_t encoded_len_{m.name}(const {m.name}& m, ::kvl::proto::detail::SizeCache& cache);")
        out.append(f"char* write_{m.name}(const {m.name}& m, char* p, const std::uint32_t*& lengths);")
    out.append("")
    for m in messages:
        out.extend(emit_encoder(m))
    out += ["}  // namespace", ""]
    for m in messages:
        out += [f"std::size_t {m.name}::proto_encoded_len(const {m.name}& m, ::kvl::proto::detail::SizeCache& cache) {{",
                f"  return encoded_len_{m.name}(m, cache);",
                "}",
                f"char* {m.name}::proto_write(const {m.name}& m, char* p, const std::uint32_t*& lengths) {{",
                f"  return write_{m.name}(m, p, lengths);",
                "}",
                ""]
    return out


def emit_encoder(m):
    size = [f"std::size_t encoded_len_{m.name}([[maybe_unused]] const {m.name}& m, "
            "[[maybe_unused]] ::kvl::proto::detail::SizeCache& cache) {",
            "  using namespace ::kvl::proto::detail;",
            "  std::size_t n = 0;"]
    write = [f"char* write_{m.name}([[maybe_unused]] const {m.name}& m, char* p, "
             "[[maybe_unused]] const std::uint32_t*& lengths) {",
             "  using namespace ::kvl::proto::detail;"]
    done = set()
    for field in m.fields:
        if field.oneof is not None:
            if field.oneof.name in done:
                continue
            done.add(field.oneof.name)
            size += oneof_size_block(m, field.oneof)
            write += oneof_write_block(m, field.oneof)
        else:
            size += size_block(m, field)
            write += write_block(m, field)
    size += ["  return n;", "}", ""]
    write += ["  return p;", "}", ""]
    return size + write


# ---------------------------------------------------------------------------
# The generated decoder: per message a function that reads the fields in the
# order they are written (the canonical order: each field's key compared as
# a constant, its value read by the step of its kind, nested messages by
# their own decoders called directly), then any fields that follow in any
# order, by a switch on their one-byte key. Everything else (longer keys,
# unknown fields, wrong wire types) is left to the table-driven decoder's
# step for one field (decode_field_by_table). Value for value and error for
# error what the table-driven decoder (src/kvl/proto/codec.cpp) reads: the
# same steps of reader.hpp, the same merging of fields given again, the same
# field named in an error's context.


def dec_fn(m, target):
    """The decoder of `target` as called from m's (the file's own function
    where it is m's file, so that the compiler may inline it)."""
    if target.proto_file is m.proto_file:
        return f"decode_{target.name}"
    return f"{target.cpp}::proto_decode"


def scalar_read(field, v):
    """Statements reading a scalar (or text) value of `field` into `v`."""
    kind, target = field.resolved
    t = field.type_name
    if kind == "enum":
        return [f"{v} = static_cast<{target.cpp}>(static_cast<std::int32_t>(static_cast<std::uint32_t>(read_varint(r))));"]
    if t == "bool":
        return [f"{v} = read_varint(r) != 0;"]
    if t == "int32":
        return [f"{v} = static_cast<std::int32_t>(static_cast<std::uint32_t>(read_varint(r)));"]
    if t == "uint32":
        return [f"{v} = static_cast<std::uint32_t>(read_varint(r));"]
    if t == "int64":
        return [f"{v} = static_cast<std::int64_t>(read_varint(r));"]
    if t == "uint64":
        return [f"{v} = read_varint(r);"]
    if t == "float":
        return [f"{v} = read_float(r);"]
    if t == "string":
        return [f"read_text_piece(r, {v});"]
    if t == "bytes":
        return [f"read_blob(r, {v});"]
    raise SystemExit(f"{field.name}: no decoder for type {t!r}")


def decode_value(m, field, index):
    """Statements reading the value of `field` (its key consumed)."""
    entry = f"k{m.name}Fields[{index}]"
    x = f"m.{ident(field.name)}"
    kind, target = field.resolved
    label = field.label
    if label == "oneof":
        o = f"m.{ident(field.oneof.name)}"
        n = field.name
        if kind == "message":
            return [f"{target.cpp}* v = {o}.get_{n}();",
                    f"decode_nested<{dec_fn(m, target)}>(v != nullptr ? *v : {o}.set_{n}(), r, budget);"]
        utf8 = "true" if field.type_name == "string" else "false"
        return ["std::string* v = " + f"{o}.get_{n}();", f"read_text(r, v != nullptr ? *v : {o}.set_{n}(), {utf8});"]
    if label == "map":
        return [f"decode_map_entry({entry}, &{x}, r, budget);"]
    if label == "repeated":
        element = f"next_element({x}, {entry}, r, limit)"
        if kind == "message":
            return [f"decode_nested<{dec_fn(m, target)}>({element}, r, budget);"]
        return scalar_read(field, element)
    if label == "optional":
        return [f"auto& v = {x} ? *{x} : {x}.emplace();"] + scalar_read(field, "v")
    if kind == "message":
        return [f"decode_nested<{dec_fn(m, target)}>({x}.get_or_emplace(), r, budget);"]
    return scalar_read(field, x)


def one_byte_key(field):
    key, kl = field_key(field)
    return key if kl == 1 else None


def emit_decoder(m):
    name = m.name
    fields = f"k{name}Fields"
    out = [f"void decode_{name}([[maybe_unused]] {name}& m, ::kvl::proto::detail::Reader& r, const std::uint8_t* limit, "
           "std::uint32_t budget) {",
           "  using namespace ::kvl::proto::detail;",
           "  // The field being read, for the context of an error (none while a key",
           "  // is read or an unknown field skipped).",
           "  const ::kvl::proto::FieldInfo* f = nullptr;",
           "  try {"]

    def read(field, indent):
        index = m.fields.index(field)
        body = ["++r.p;", f"f = {fields} + {index};"] + decode_value(m, field, index)
        return [indent + b for b in body]

    # The fields in their written order.
    done = set()
    for field in m.fields:
        if field.oneof is not None:
            if field.oneof.name in done:
                continue
            done.add(field.oneof.name)
            members = [fl for fl in field.oneof.fields if one_byte_key(fl) is not None]
            if not members:
                continue
            out.append("    if (r.p < limit) {")
            for i, member in enumerate(members):
                test = f"if (*r.p == {one_byte_key(member)}) {{"
                out.append(("      " if i == 0 else "      } else ") + test)
                out += read(member, "        ")
            out += ["      }", "    }"]
            continue
        key = one_byte_key(field)
        if key is None:
            continue
        loop = "while" if field.label in ("repeated", "map") else "if"
        out.append(f"    {loop} (r.p < limit && *r.p == {key}) {{")
        out += read(field, "      ")
        out.append("    }")
    # Then any order.
    out += ["    while (r.p < limit) {",
            "      switch (*r.p) {"]
    for field in m.fields:
        key = one_byte_key(field)
        if key is None:
            continue
        out.append(f"        case {key}: {{")
        out += read(field, "          ")
        out += ["          break;", "        }"]
    out += ["        default:",
            f"          decode_field_by_table({name}::proto_info, &m, r, limit, budget, f);",
            "          break;",
            "      }",
            "    }",
            "  } catch (::kvl::proto::DecodeError& e) {",
            f"    push_context(e, {name}::proto_info, f);",
            "    throw;",
            "  }",
            '  if (r.p != limit) fail("delimited length exceeded");',
            "}",
            ""]
    return out


def emit_decoders(f):
    """The decoders of f's messages: functions of the file (declared first,
    as they call each other), and the structs' entry points calling them."""
    if not f.messages:
        return []
    out = ["namespace {", ""]
    for m in f.messages:
        out.append(f"void decode_{m.name}({m.name}& m, ::kvl::proto::detail::Reader& r, const std::uint8_t* limit, "
                   "std::uint32_t budget);")
    out.append("")
    for m in f.messages:
        out.extend(emit_decoder(m))
    out += ["}  // namespace", ""]
    for m in f.messages:
        out += [f"void {m.name}::proto_decode({m.name}& m, ::kvl::proto::detail::Reader& r, const std::uint8_t* limit, "
                "std::uint32_t budget) {",
                f"  decode_{m.name}(m, r, limit, budget);",
                "}",
                ""]
    return out


def emit_registry(files):
    out = ["// Generated by tools/protogen/protogen.py. Do not edit."]
    for f in files:
        out.append(f'#include "kvl/proto/{f.base}.pb.hpp"')
    out.append("")
    out.append("namespace kvl::proto {")
    out.append("")
    out.append("namespace {")
    out.append("constinit const MessageInfo* const kAllMessages[] = {")
    for f in files:
        for m in f.messages:
            out.append(f"    &{m.cpp}::proto_info,")
    out.append("};")
    out.append("}  // namespace")
    out.append("")
    out.append("std::span<const MessageInfo* const> all_messages() noexcept { return kAllMessages; }")
    out.append("")
    out.append("}  // namespace kvl::proto")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out")
    ap.add_argument("--protoc-copy")
    ap.add_argument("protos", nargs="+")
    args = ap.parse_args()
    files = [Parser(p).parse() for p in args.protos]
    resolve(files)
    if args.protoc_copy:
        os.makedirs(args.protoc_copy, exist_ok=True)
        for f in files:
            with open(f.path, encoding="utf-8") as src:
                text = src.read()
            if f.package:
                text = re.sub(r"^package\s+([A-Za-z0-9_.]+)\s*;", r"package kvlpb.\1;", text, flags=re.M)
            else:
                text = re.sub(r'^(syntax\s*=\s*"proto3"\s*;)', r"\1\npackage kvlpb;", text, count=1, flags=re.M)
            write_if_changed(os.path.join(args.protoc_copy, os.path.basename(f.path)), text)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        by_base = {f.base: f for f in files}
        for f in files:
            write_if_changed(os.path.join(args.out, f.base + ".pb.hpp"), emit_header(f, by_base))
            write_if_changed(os.path.join(args.out, f.base + ".pb.cpp"), emit_source(f))
        write_if_changed(os.path.join(args.out, "registry.pb.cpp"), emit_registry(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())
