#!/usr/bin/env python3
# verify.py DIR: checks the output module of a link made by genlink without
# the linker's code: rebuilds both images, the relocation entries, the import
# references and the export table from the object files (for the shape that
# genlink writes: dword-aligned public segments, 32-bit fixups with frame
# "target", no displacements) and compares them with DIR/PROG.VKX.
import struct, sys, os, re
d = sys.argv[1]
mods = open(os.path.join(d, 'modules.lst')).read().split()
imports = open(os.path.join(d, 'imports.lst')).read().split()
def idx(b, i):
    if b[i] & 0x80: return ((b[i] & 0x7f) << 8) | b[i+1], i+2
    return b[i], i+1
objs = []
pubs = {}
code_off = data_off = 0
for mi, m in enumerate(mods):
    path = os.path.join(d, m + '.OBJ')
    if not os.path.exists(path): path = os.path.join(d, m.lower() + '.obj')
    b = open(path, 'rb').read()
    recs = []
    i = 0
    while i < len(b):
        t = b[i]; n = b[i+1] | b[i+2] << 8
        recs.append((t, b[i+3:i+3+n-1])); i += 3 + n
    segs = []; exts = []
    lnames = []
    for t, body in recs:
        if t == 0x96:
            j = 0
            while j < len(body): l = body[j]; lnames.append(body[j+1:j+1+l].decode()); j += 1 + l
        elif t == 0x98:
            acbp = body[0]; ln = struct.unpack_from('<I', body, 1)[0]
            ni, j = idx(body, 5); ci, j = idx(body, j)
            kind = 1 if lnames[ci-1] == 'CODE' else 0
            if kind: code_off = (code_off + 3) & ~3; base = code_off; code_off += ln
            else: data_off = (data_off + 3) & ~3; base = data_off; data_off += ln
            segs.append((kind, base, ln))
        elif t == 0x8C:
            j = 0
            while j < len(body):
                l = body[j]; exts.append(body[j+1:j+1+l].decode()); j += 1 + l; _, j = idx(body, j)
        elif t == 0x90:
            _, j = idx(body, 0); si, j = idx(body, j)
            while j < len(body):
                l = body[j]; nm = body[j+1:j+1+l].decode(); j += 1 + l
                off = struct.unpack_from('<I', body, j)[0]; j += 4; _, j = idx(body, j)
                k, base, _ = segs[si-1]; pubs[nm] = (k, base + off)
    objs.append((recs, segs, exts))
code = bytearray(code_off); data = bytearray(data_off)
relocs = []; irefs = {}
img = lambda k: code if k else data
for recs, segs, exts in objs:
    cur = None
    for t, body in recs:
        if t in (0xA0, 0xA2):
            si, j = idx(body, 0); off = struct.unpack_from('<I', body, j)[0]; j += 4
            k, base, _ = segs[si-1]
            if t == 0xA0:
                img(k)[base+off:base+off+len(body)-j] = body[j:]
                cur = (k, base + off)
            else:
                def expand(b, j):
                    rep = struct.unpack_from('<H', b, j)[0]; cnt = struct.unpack_from('<H', b, j+2)[0]; j += 4
                    if cnt == 0:
                        l = b[j]; return bytes(b[j+1:j+1+l]) * rep, j + 1 + l
                    out = b''
                    for _ in range(cnt):
                        o, j = expand(b, j); out += o
                    return out * rep, j
                o, _ = expand(body, j)
                img(k)[base+off:base+off+len(o)] = o
                cur = (k, base + off)
        elif t == 0x9C:
            j = 0
            while j < len(body):
                a, c2, fx = body[j], body[j+1], body[j+2]; j += 3
                assert a & 0x80 and (fx & 0xF0) == 0x50 and fx & 4
                ro = ((a & 3) << 8) | c2; m_ = a & 0x40; lt = (a >> 2) & 7; assert lt == 5
                datum, j = idx(body, j); meth = fx & 3
                lk, lbase = cur; loc = lbase + ro; field = img(lk)
                if meth == 0:
                    tk, tbase, _ = segs[datum-1]; tgt = tbase; imp = None
                else:
                    nm = exts[datum-1]
                    if nm in pubs: tk, tgt = pubs[nm]; imp = None
                    else: tk = 2; tgt = 0; imp = nm; assert nm in imports
                if m_:
                    assert tk != 2
                    v = (struct.unpack_from('<I', field, loc)[0] + tgt) & 0xFFFFFFFF
                    struct.pack_into('<I', field, loc, v)
                    relocs.append(loc | (0x40000000 if lk else 0) | (0x80000000 if tk else 0))
                else:
                    if tk == 2:
                        v = (0 - 4) & 0xFFFFFFFF
                        irefs.setdefault(imp, []).append(loc | (0x40000000 if lk else 0))
                    else:
                        assert tk == lk; v = (tgt - loc - 4) & 0xFFFFFFFF
                    struct.pack_into('<I', field, loc, v)
v = open(os.path.join(d, 'PROG.VKX'), 'rb').read()
u = lambda o: struct.unpack_from('<I', v, o)[0]
co, cs, do, ds = u(0x2a), u(0x2e), u(0x32), u(0x36)
assert (cs, ds) == (len(code), len(data)), (cs, ds, len(code), len(data))
assert v[co:co+cs] == code, 'code image differs'
assert v[do:do+ds] == data, 'data image differs'
ro, rc = u(0x4e), u(0x52)
got = list(struct.unpack_from('<%dI' % rc, v, ro))
assert got == relocs[::-1], 'relocations differ'
io, ic = u(0x56), u(0x5a)
j = io; seen = []
for _ in range(ic):
    l = v[j]; nm = v[j+1:j+1+l].decode(); j += 1 + l; n = u(j); j += 4
    refs = list(struct.unpack_from('<%dI' % n, v, j)); j += 4 * n
    assert refs == irefs[nm][::-1], nm
    seen.append(nm)
assert seen == [x for x in imports[::-1] if x in irefs], 'import order'
eo, ec = u(0x5e), u(0x62)
exports = open(os.path.join(d, 'exports.lst')).read().split()
j = eo
for x in exports[::-1]:
    l = v[j]; nm = v[j+1:j+1+l].decode(); j += 1 + l; val = u(j); j += 4
    k, a = pubs[x]; assert nm == x and val == (a | (0x80000000 if k else 0)), x
assert ec == len(exports)
print('verified: code %d, data %d, relocations %d, imports %d, exports %d' % (cs, ds, rc, ic, ec))
