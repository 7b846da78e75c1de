"""The return-address test on the call forms a learner's code and a
compiler's use, and on bytes that end with a piece of one (a word on a full
stack points anywhere)."""

import itertools
import unittest

from kitlib.calls import LONGEST_CALL, Call, call_before

# (the bytes before the return address, the word size, the call found)
CALLS = [
    ("e8 fb ff ff ff", 4, Call(5, 0x1000 - 5 + 0)),  # call to its own start: offset -5
    ("ff d0", 4, Call(2, None)),  # call eax
    ("41 ff d0", 8, Call(3, None)),  # call r8
    ("ff 14 24", 4, Call(3, None)),  # call [esp]
    ("ff 55 08", 4, Call(3, None)),  # call [ebp+8]
    ("ff 54 24 08", 4, Call(4, None)),  # call [esp+8]
    ("ff 15 00 10 00 00", 8, Call(6, None)),  # call [rip+0x1000]
    ("ff 14 25 00 10 00 00", 8, Call(7, None)),  # call [0x1000]
    ("ff 94 24 00 01 00 00", 4, Call(7, None)),  # call [esp+0x100]
    ("90 90", 4, None),
    ("ff e0", 4, None),  # jmp eax
]


class CallBefore(unittest.TestCase):
    def test_calls(self):
        for code, word_bytes, found in CALLS:
            with self.subTest(code=code):
                self.assertEqual(call_before(bytes.fromhex(code), 0x1000, word_bytes), found)

    def test_any_bytes(self):
        # Every ModRM and SIB after FF, at each place of the bytes kept:
        # never an exception (a two-byte form with a SIB reg field indexed past
        # the bytes, once).
        for modrm, sib in itertools.product(range(256), (0x24, 0x25)):
            for start in range(LONGEST_CALL - 1):
                code = bytes(start) + bytes([0xFF, modrm, sib]) + bytes(LONGEST_CALL)
                for end in range(1, len(code) + 1):
                    for word_bytes in (4, 8):
                        call_before(code[max(0, end - LONGEST_CALL):end], 0x1000, word_bytes)


if __name__ == "__main__":
    unittest.main()
