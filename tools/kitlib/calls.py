"""Whether a word is a return address: the bytes before it end with a near
call. The fault report reads those bytes from the program's file, the
debugger from the running program; both ask this one test."""

from typing import NamedTuple, Optional

# The longest call this test knows: FF /2 with a SIB byte and a 32-bit
# displacement, after a REX prefix.
LONGEST_CALL = 8

CALL_DIRECT = 0xE8
CALL_INDIRECT = 0xFF  # with /2 in the ModRM byte's reg field


class Call(NamedTuple):
    length: int  # the call instruction's bytes, its prefix included
    target: Optional[int]  # where a direct call goes; None through a register or memory


def _indirect_length(modrm, sib):
    """The length of an FF /2 call from its ModRM byte on (the opcode
    included), or None when it is not a call; SIB may be None when the
    bytes end before it."""
    mod, reg, rm = modrm >> 6, (modrm >> 3) & 7, modrm & 7
    if reg != 2:
        return None
    with_sib = rm == 4 and mod != 3
    if with_sib and sib is None:
        return None
    displacement = {0: 4 if rm == 5 else 0, 1: 1, 2: 4, 3: 0}[mod]
    if with_sib and mod == 0 and sib & 7 == 5:
        displacement = 4
    return 2 + with_sib + displacement


def call_before(code, address, word_bytes):
    """The call that ends at ADDRESS, whose bytes CODE ends with (up to
    LONGEST_CALL of them, fewer at the start of the code), or None: a direct
    call (E8 and a 32-bit offset) or one through a register or memory
    (FF /2 in any of its forms, in 64 bits with a REX prefix counted in its
    length when one comes before it)."""
    if len(code) >= 5 and code[-5] == CALL_DIRECT:
        offset = int.from_bytes(code[-4:], "little", signed=True)
        return Call(5, (address + offset) & ((1 << (8 * word_bytes)) - 1))
    for length in range(2, min(len(code), LONGEST_CALL) + 1):
        start = len(code) - length
        if code[start] != CALL_INDIRECT:
            continue
        sib = code[start + 2] if length > 2 else None
        if _indirect_length(code[start + 1], sib) == length:
            rex = word_bytes == 8 and start > 0 and 0x40 <= code[start - 1] <= 0x4F
            return Call(length + rex, None)
    return None
