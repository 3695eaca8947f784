#!/usr/bin/env python3
"""Writes a C++ header that holds, for a table of structure declarations, the same records
declared for the C++ compiler, so that a test can compare the compiler's offsetof and sizeof
with the layout the converter works out.

The declarations name the element sizes of the record images they describe: long is 4 bytes
and long double 8. The compiler-side records therefore use fixed-width types of those sizes
(int16_t, int32_t, float, double), whose alignment on x86-64 equals their size, under the same
#pragma pack; a declaration without a packing header gets no pragma at all.

Usage: generate_layout_cases.py OUTPUT_HEADER
"""

import random
import re
import sys

# Hand-written cases: spelling variants, every type word combination, every packing.
HAND_CASES = [
    "struct { char c; int i; };",
    "#pragma pack(1) struct { char c; int i; };",
    "#pragma pack(2) struct { char c; int i; };",
    "#pragma pack(4) struct { double d; char c; };",
    "struct { double d; char c; };",
    "#pragma pack(16) struct { double d; char c; };",
    "#pragma pack(8) struct Tagged { char c; short s; };",
    "# pragma pack ( 4 )\nstruct Rec\n{\n\tchar a;\n\tlong double b;\n} record, *pointer;",
    "struct { signed char a; unsigned char b; char c[3]; } trailing text is ignored",
    "struct { short a; short int b; signed short c; unsigned short int d; };",
    "struct { long a; long int b; unsigned long c; signed long int d; };",
    "struct { float f; double d; long double e; unsigned int u; signed int s; };",
    "#pragma pack(2) struct { char c; double d; float f; char e; };",
    "#pragma pack(1) struct { char c; double d[2]; short s[3]; };",
    "struct { char c; int empty[0]; char d; };",
    "struct { char c; double none[0]; };",
    "#pragma pack(4) struct { char c[0]; short s; double d[0]; };",
    "struct { char Int; short PACK; int Struct; double Double; };",
    "struct { char abcdefghijklmnopqrstuvwxyz01234; int _under_score9; };",
    "struct{char a;int b[10];char c[7];double d;short e;}",
    "#pragma pack(8)struct T{char a[9];long double b[2];unsigned short c;}",
    "struct { int i[007]; char c; };",
]

TYPE_SPELLINGS = {
    "char": ["char", "signed char", "unsigned char"],
    "short": ["short", "short int", "signed short", "unsigned short int"],
    "int": ["int", "signed int", "unsigned int", "signed", "unsigned"],
    "long": ["long", "long int", "unsigned long", "signed long int"],
    "float": ["float"],
    "double": ["double", "long double"],
}
# "signed" and "unsigned" alone are not a type; they are filtered out below.
TYPE_SPELLINGS["int"] = [s for s in TYPE_SPELLINGS["int"] if s not in ("signed", "unsigned")]


def random_cases(count, seed):
    generator = random.Random(seed)
    cases = []
    blanks = [" ", "  ", "\t", "\n", "\r\n"]
    for case_index in range(count):
        packing = generator.choice([None, 1, 2, 4, 8, 16])
        member_count = generator.randint(1, 14)
        members = []
        for member_index in range(member_count):
            family = generator.choice(list(TYPE_SPELLINGS))
            spelling = generator.choice(TYPE_SPELLINGS[family])
            name = "m%d_%d" % (case_index, member_index)
            roll = generator.random()
            if roll < 0.25:
                suffix = "[%d]" % generator.randint(1, 9)
            elif roll < 0.30:
                suffix = "[0]"
            else:
                suffix = ""
            members.append("%s %s%s;" % (spelling, name, suffix))
        # At least one member with a size, so that the record is not empty.
        members.append("%s last%d;" % (generator.choice(["char", "short", "int", "double"]), case_index))
        blank = generator.choice(blanks)
        text = ""
        if packing is not None:
            text += "#pragma pack(%d)%s" % (packing, blank)
        text += "struct" + blank + "{" + blank + blank.join(members) + blank + "};"
        cases.append(text)
    return cases


def widest_case():
    members = ["%s w%d;" % (["char", "short", "int", "double", "float", "long"][i % 6], i)
               for i in range(200)]
    return "#pragma pack(2) struct { " + " ".join(members) + " };"


PACKING = re.compile(r"^\s*#\s*pragma\s+pack\s*\(\s*(\d+)\s*\)")
BODY = re.compile(r"struct\s*(\w+)?\s*\{(.*?)\}", re.S)
MEMBER = re.compile(r"^(.*?)\s*\b(\w+)\s*(?:\[\s*(\d+)\s*\])?$", re.S)

FIXED_TYPES = {
    ("char", False): ("char", 1), ("char", True): ("unsigned char", 1),
    ("short", False): ("std::int16_t", 2), ("short", True): ("std::uint16_t", 2),
    ("int", False): ("std::int32_t", 4), ("int", True): ("std::uint32_t", 4),
    ("long", False): ("std::int32_t", 4), ("long", True): ("std::uint32_t", 4),
    ("float", False): ("float", 4), ("float", True): ("float", 4),
    ("double", False): ("double", 8), ("double", True): ("double", 8),
    ("long double", False): ("double", 8), ("long double", True): ("double", 8),
}


def type_family(words):
    words = [w for w in words if w not in ("signed", "unsigned")]
    if words in (["char"],):
        return "char"
    if words in (["short"], ["short", "int"]):
        return "short"
    if words in (["int"],):
        return "int"
    if words in (["long"], ["long", "int"]):
        return "long"
    if words in (["float"],):
        return "float"
    if words in (["double"],):
        return "double"
    if words in (["long", "double"],):
        return "long double"
    raise ValueError("unknown type words %r" % words)


def translate(text):
    match = PACKING.match(text)
    packing = int(match.group(1)) if match else None
    body = BODY.search(text[match.end():] if match else text).group(2)
    members = []
    for line in body.split(";"):
        line = line.strip()
        if not line:
            continue
        parts = MEMBER.match(line)
        words = parts.group(1).split()
        family = type_family(words)
        fixed_type, element_size = FIXED_TYPES[(family, "unsigned" in words)]
        count = int(parts.group(3)) if parts.group(3) is not None else None
        members.append({
            "name": parts.group(2),
            "type": fixed_type,
            "elementSize": element_size,
            "count": count,
            "isCharacter": family == "char",
            "isFloating": family in ("float", "double", "long double"),
        })
    return packing, members


def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") \
        .replace("\r", "\\r").replace("\t", "\\t") + '"'


def native_reader(index, members):
    """A function that reads every element of a record image through the compiler's record."""
    lines = ["inline void ReadNativeCase%d(const unsigned char* image, std::vector<std::uint64_t>& values) {" % index,
             "    Case%d record;" % index,
             "    std::memcpy(&record, image, sizeof record);"]
    for member in members:
        count = member["count"] if member["count"] is not None else 1
        for element in range(count):
            access = "record.%s" % member["name"] + ("[%d]" % element if member["count"] is not None else "")
            size = member["elementSize"]
            if member["isFloating"]:
                # The copy by value reads a packed member without binding a misaligned reference.
                lines.append("    values.push_back(std::bit_cast<std::uint%d_t>(static_cast<%s>(%s)));"
                             % (size * 8, member["type"], access))
            else:
                lines.append("    values.push_back(static_cast<std::uint%d_t>(%s));" % (size * 8, access))
    lines.append("}")
    return "\n".join(lines)


def main():
    cases = HAND_CASES + random_cases(150, 20240601) + [widest_case()]
    out = ["// Generated by generate_layout_cases.py; do not edit.",
           "#pragma once", "#include <bit>", "#include <cstddef>", "#include <cstdint>",
           "#include <cstring>", "#include <vector>", "#include \"tests/convert/CompilerLayout.h\"",
           "", "namespace terv::layout_cases {", ""]
    tables = []
    for index, text in enumerate(cases):
        packing, members = translate(text)
        if packing is not None:
            out.append("#pragma pack(push, %d)" % packing)
        out.append("struct Case%d {" % index)
        for member in members:
            suffix = "[%d]" % member["count"] if member["count"] is not None else ""
            out.append("    %s %s%s;" % (member["type"], member["name"], suffix))
        out.append("};")
        if packing is not None:
            out.append("#pragma pack(pop)")
        out.append(native_reader(index, members))
        out.append("inline constexpr CompilerMember kCase%dMembers[] = {" % index)
        for member in members:
            count = member["count"] if member["count"] is not None else 1
            out.append("    {%s, offsetof(Case%d, %s), sizeof(%s), %d, %s}," % (
                cxx_string(member["name"]), index, member["name"], member["type"], count,
                "true" if member["isCharacter"] else "false"))
        out.append("};")
        tables.append("    {%s, sizeof(Case%d), kCase%dMembers, %d, ReadNativeCase%d}," % (
            cxx_string(text), index, index, len(members), index))
        out.append("")
    out.append("inline constexpr CompilerCase kCases[] = {")
    out.extend(tables)
    out.append("};")
    out.append("")
    out.append("}  // namespace terv::layout_cases")
    with open(sys.argv[1], "w") as handle:
        handle.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
