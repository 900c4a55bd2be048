"""State files from other tools given with --input: malformed and borderline JSON
must end the run with a documented exit code and a message, never a crash, a
sanitizer report or a hang. The deep inputs are made at test time; the 50 MB
ones are in test_large_input."""
import json
import unittest

from robust_support import RobustCase

SCHEMA = {
    "rb.text": {"type": "string"},
    "rb.count": {"type": "int"},
    "rb.ratio": {"type": "float"},
    "rb.tags": {"type": "[]string"},
}
VALID = json.dumps({"schema": SCHEMA, "data": {"rb": {"text": "hello", "count": 3, "ratio": 0.5, "tags": ["a"]}}})
DEPTH = 100_000


def state(data_text):
    """A state file declaring SCHEMA whose data section is the given JSON text."""
    return ('{"schema": %s, "data": %s}' % (json.dumps(SCHEMA), data_text)).encode()


def cases():
    """(name, bytes) pairs."""
    valid = VALID.encode()
    for cut in (1, 9, len(valid) // 2, len(valid) - 1):
        yield "truncated after %d bytes" % cut, valid[:cut]
    yield "empty file", b""
    yield "white space only", b" \n\t "
    yield "null document", b"null"
    yield "top-level array", b"[1, 2, 3]"
    yield "two documents", valid + b" " + valid
    yield "byte order mark", b"\xef\xbb\xbf" + valid
    yield "NUL bytes", valid[:20] + b"\0\0\0" + valid[20:]

    yield "nested arrays", b"[" * DEPTH + b"]" * DEPTH
    yield "nested objects in data", state('{"a":' * DEPTH + "1" + "}" * DEPTH)
    yield "nested arrays as a value", state('{"rb": {"tags": ' + "[" * DEPTH + "]" * DEPTH + "}}")
    yield "nested objects in schema", ('{"schema": ' + '{"a":' * DEPTH + "1" + "}" * DEPTH + "}").encode()
    yield "unclosed nesting", b'{"data":' + b'{"a":[' * DEPTH

    for number in ("1e999999", "-1e400", "1e-400", "123456789012345678901234567890",
                   "9223372036854775808", "-9223372036854775809", "18446744073709551616", "-0",
                   "1" * 5000, "0." + "0" * 5000 + "1"):
        yield "number %s for an int" % number[:30], state('{"rb": {"count": %s}}' % number)
        yield "number %s for a float" % number[:30], state('{"rb": {"ratio": %s}}' % number)
    yield "huge number in a list", state('{"rb": {"tags": [1e999]}}')

    yield "invalid UTF-8 bytes", b'{"data": {"rb": {"text": "a\xff\xfe\xc0\xafb"}}}'
    yield "invalid UTF-8 in a key", b'{"data": {"rb\xff": {"te\xc3xt": "v"}}, "schema": {"x\xfe.y": {"type": "string"}}}'
    yield "lone surrogate escape", state('{"rb": {"text": "\\ud800\\udfff\\udc00"}}')
    yield "truncated UTF-8 at the end", b'{"data": {"rb": {"text": "\xe2\x82'

    yield "duplicate keys", b'{"data": {"rb": {"text": "a", "text": "b"}}, "data": {"rb": {"count": 1}}}'
    yield "duplicate schema entries", ('{"schema": {"rb.x": {"type": "int"}, "rb.x": {"type": "string"}}, '
                                       '"data": {"rb": {"x": "s"}}}').encode()
    yield "duplicate flattened keys", state('{"rb.text": "a", "rb": {"text": "b"}, "rb_text": "c"}')


class MalformedInput(RobustCase):
    def test_every_input_ends_with_an_exit_code_and_a_message(self):
        for name, content in cases():
            with self.subTest(name):
                path = self.path("input.json")
                with open(path, "wb") as f:
                    f.write(content)
                r = self.run_cli("--input", "input.json", timeout=60)
                self.assertEndedCleanly(r, label=name)


if __name__ == "__main__":
    unittest.main()
