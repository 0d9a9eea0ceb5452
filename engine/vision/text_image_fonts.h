// The language codes and their font files in fonts-noto-core, in the order of the error text.
#pragma once

#define PLUMO_TEXT_FONTS(F)               \
  F(en, "NotoSans-Regular.ttf")           \
  F(ta, "NotoSansTamil-Regular.ttf")      \
  F(hi, "NotoSansDevanagari-Regular.ttf") \
  F(bn, "NotoSansBengali-Regular.ttf")    \
  F(gu, "NotoSansGujarati-Regular.ttf")   \
  F(pn, "NotoSansGurmukhi-Regular.ttf")   \
  F(kn, "NotoSansKannada-Regular.ttf")    \
  F(ma, "NotoSansMalayalam-Regular.ttf")  \
  F(od, "NotoSansOriya-Regular.ttf")      \
  F(te, "NotoSansTelugu-Regular.ttf")     \
  F(ur, "NotoNastaliqUrdu-Regular.ttf")
