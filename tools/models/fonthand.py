"""Training ink from handwriting fonts: text set in an OFL font (the fontsource packages of the npm
registry), thinned to pen paths by the router's skeleton tracer, then augmented as the Hershey ink
is. The fonts the held-out lines use (`pathlines.FONTS`) never appear here.

The fonts: `npm pack @fontsource/<name>` for each of TRAIN_FONTS in a temporary folder, the
latin-400 woff turned into TTF with python3-fonttools, and FONTCONFIG_FILE naming that folder.
"""
import os
import random
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "router"))
import fontink  # noqa: E402
import hershey  # noqa: E402

TRAIN_FONTS = ["Annie Use Your Telescope", "Architects Daughter", "Comic Neue", "Coming Soon", "Covered By Your Grace",
               "Delius", "Gaegu", "Gloria Hallelujah", "Gochi Hand", "Handlee", "Itim", "Just Another Hand", "Mali",
               "Mansalva", "Neucha", "Nothing You Could Do", "Pangolin", "Reenie Beanie", "Satisfy", "Schoolbell",
               "Shadows Into Light", "Short Stack", "Sriracha", "Sue Ellen Francisco", "DejaVu Sans", "DejaVu Serif"]
# More hands (`train_ctc.py --more-fonts`): casual print, school print and joined scripts, the OFL
# fontsource packages whose letters the skeleton tracer follows; none is a twin of a held-out font
# (no Caveat Brush, no Patrick Hand SC). The most ornate formal scripts are left out.
MORE_FONTS = ["Alex Brush", "Allura", "Arizonia", "Bad Script", "Bilbo", "Borel", "Cedarville Cursive", "Charm",
              "Chilanka", "Clicker Script", "Cookie", "Courgette", "Damion", "Dawning of a New Day",
              "Delicious Handrawn", "Edu NSW ACT Foundation", "Edu QLD Beginner", "Edu SA Beginner",
              "Edu TAS Beginner", "Edu VIC WA NT Beginner", "Ephesis", "Fuzzy Bubbles", "Gamja Flower",
              "Give You Glory", "Grand Hotel", "Grape Nuts", "Great Vibes", "Hi Melody", "Italianno",
              "Just Me Again Down Here", "Kaushan Script", "Klee One", "Kristi", "La Belle Aurore", "Lobster",
              "Loved by the King", "Marck Script", "Meie Script", "Merienda", "Mr Dafoe", "Mynerve",
              "Nanum Brush Script", "Nanum Pen", "Niconne", "Norican", "Oooh Baby", "Over the Rainbow", "Pacifico",
              "Parisienne", "Petit Formal Script", "Playball", "Playpen Sans", "Poor Story", "Rouge Script",
              "Sacramento", "Sedgwick Ave", "Send Flowers", "Shadows Into Light Two", "Sofia", "Square Peg",
              "Style Script", "Swanky and Moo Moo", "Tangerine", "Vujahday Script", "Waiting for the Sunrise",
              "Yomogi", "Zen Kurenaido", "Zeyada"]
# Further hands (`--extra-fonts`, with the above): the school models of many countries (Playwrite; of
# twins such as CZ and SK one), the Australian school hands (Edu) and more casual hands.
EXTRA_FONTS = ["Playwrite AR", "Playwrite AT", "Playwrite AU QLD", "Playwrite AU VIC", "Playwrite BE WAL",
               "Playwrite BR", "Playwrite CA", "Playwrite CZ", "Playwrite DE Grund", "Playwrite DE SAS",
               "Playwrite DK Loopet", "Playwrite DK Uloopet", "Playwrite ES", "Playwrite FR Moderne",
               "Playwrite FR Trad", "Playwrite HR", "Playwrite HU", "Playwrite ID", "Playwrite IE", "Playwrite IN",
               "Playwrite IS", "Playwrite IT Moderna", "Playwrite IT Trad", "Playwrite MX", "Playwrite NG Modern",
               "Playwrite NL", "Playwrite NO", "Playwrite NZ", "Playwrite PL", "Playwrite PT", "Playwrite RO",
               "Playwrite TZ", "Playwrite US Modern", "Playwrite US Trad", "Playwrite VN", "Playwrite ZA",
               "Edu AU VIC WA NT Hand", "Edu AU VIC WA NT Pre", "Edu NSW ACT Cursive", "Edu QLD Hand",
               "Edu SA Hand", "Edu VIC WA NT Hand", "Beth Ellen", "Birthstone", "Birthstone Bounce", "Caramel",
               "Carattere", "Cute Font", "Dekko", "Delius Swash Caps", "Dynalight", "East Sea Dokdo", "Englebert",
               "Gluten", "Grechen Fuemen", "Hachi Maru Pop", "Kavivanar", "Kirang Haerang", "Licorice",
               "Liu Jian Mao Cao", "Long Cang", "Love Light", "Ma Shan Zheng", "Mea Culpa", "Meddon", "Mr Bedfort",
               "My Soul", "Nerko One", "Ruthie", "Single Day", "Sofadi One", "The Girl Next Door", "Vibur",
               "Yuji Boku", "Zhi Mang Xing"]


def render(family, text, rng):
    """Augmented pen paths of `text` in `family` (page units, y down); the skeleton's stroke order
    is left to right, as the tracer finds the strokes."""
    strokes = fontink.trace(text, family, random.Random(int(rng.integers(1 << 30))))
    if not strokes:
        return []
    return hershey.augment(strokes, rng)


_print_faces = {}


def print_face(family):
    """`family`'s letters traced one by one, each written from its top as print is (a t's stem, then
    its bar; a d's stem, then its bowl), as a Hershey face {char: (left, right, strokes)}."""
    if family not in _print_faces:
        import corpus
        rng = random.Random(family)
        face = {ch: fontink.glyph(ch, family, rng, top_first=True) for ch in corpus.CHARSET + "?"}
        _print_faces[family] = face
    return _print_faces[family]


def render_print(family, text, rng):
    """Augmented pen paths of `text` printed letter by letter in `family`: no stroke runs from one
    letter into the next, and each letter varies (its size, slant, its strokes' order) as in
    `hershey.layout`."""
    glyph_rng = np.random.default_rng(int(rng.integers(1 << 30)))
    return hershey.render(print_face(family), text, rng, glyph_rng=glyph_rng)
