// The procedure set written at the head of every picture, in the layout of FreeHand's EPS files: the header
// comments, the dictionary FreeHandDict with the procedures the page body calls, and the setup section that
// leaves FreeHandDict open until the trailer. Written for this renderer; only the procedures the page body uses
// are defined.
#include <cstdio>

#include "postscript_internal.h"

namespace vistrel {

namespace {

// Ends the header that write_postscript_document begins: the %!PS line, title and bounding box
// must already be in the file, because %%EndComments closes the header and a reader of structured
// comments looks no further for them. The last line opens the procedure set that kProcedures
// closes with %%EndProcSet, so nothing may come between the two strings.
const char* const kPrologComments =
    "%%DocumentProcSets: FreeHand_header 2 0 \n"
    "%%DocumentSuppliedProcSets: FreeHand_header 2 0 \n"
    "%%ColorUsage: Color \n"
    "%%CMYKProcessColor: 0 0 0 0.1  (10% gray) \n"
    "%%+ 0 0 0 0.2  (20% gray) \n"
    "%%+ 0 0 0 0.4  (40% gray) \n"
    "%%+ 0 0 0 0.6  (60% gray) \n"
    "%%+ 0 0 0 0.8  (80% gray) \n"
    "%%EndComments \n"
    "%%BeginProcSet: FreeHand_header 2 0 \n";

// Procedure definitions inside FreeHandDict.
const char* const kProcedures =
    "/FreeHandDict 200 dict def\n"
    "FreeHandDict begin\n"
    "% bdf: bind and define; xdf: define with the value first; ndf: define unless already defined\n"
    "/bdf {bind def} bind def\n"
    "/xdf {exch def} bdf\n"
    "/ndf {1 index where {pop pop pop} {dup xcheck {bind} if def} ifelse} bdf\n"
    "% points snapped to the device pixel grid before the standard path operators\n"
    "/_om /moveto load def\n"
    "/_ol /lineto load def\n"
    "/_oc /curveto load def\n"
    "/_snap {transform .25 sub round .25 add exch .25 sub round .25 add exch itransform} bdf\n"
    "/moveto {_snap _om} bdf\n"
    "/lineto {_snap _ol} bdf\n"
    "/curveto {_snap 6 2 roll _snap 6 2 roll _snap 6 2 roll _oc} bdf\n"
    "% colours: CMYK emulated through RGB where the interpreter has no setcmykcolor\n"
    "/setcmykcolor where {pop} {\n"
    "  /setcmykcolor {1 sub 4 1 roll 3 {3 index add neg dup 0 lt {pop 0} if 3 1 roll} repeat\n"
    "    setrgbcolor pop} bdf\n"
    "} ifelse\n"
    "/newcmykcustomcolor {6 packedarray} bdf\n"
    "/_spot {spots exch get aload pop pop pop 5 -1 roll dup 5 1 roll mul 5 1 roll\n"
    "  4 {4 index mul 4 1 roll} repeat pop setcmykcolor pop} bdf\n"
    "% setcolor: [c m y k] process colour, or [index tint] a spot colour of /spots\n"
    "/setcolor {dup length 4 eq {aload pop setcmykcolor} {aload pop exch _spot} ifelse} bdf\n"
    "% flatness: sf sets the path and clip flatness (0: the defaults); fp paints, coarsening on failure\n"
    "/_dflat currentflat def\n"
    "/clipflatness _dflat 3 mul def\n"
    "/sf {dup 0 eq {pop _dflat dup 3 mul} {dup} ifelse /clipflatness xdf setflat} bdf\n"
    "/fp {/_fpp xdf currentflat /_fpf xdf\n"
    "  {_fpf setflat /_fpp load stopped not {exit} if\n"
    "   /_fpf _fpf 1.3 mul def _fpf 100 gt {exit} if} loop} bdf\n"
    "% virtual memory: save, restore, restore and save again\n"
    "/vms {/_vmsv save def} bdf\n"
    "/vmr {_vmsv restore} bdf\n"
    "/vmrs {_vmsv restore /_vmsv save def} bdf\n"
    "% text\n"
    "/tempstr 1 string def\n"
    "/curtextmtx {} def\n"
    "/makesetfont {dup /curtextmtx xdf makefont setfont} bdf\n"
    "/sts {setcolor /ts /awidthshow load def exec} bdf\n"
    "/ts {awidthshow} bdf\n"
    "% RF: a copy of a font re-encoded with MacVec, named with the prefix |______\n"
    "/RF {dup FontDirectory exch known {pop} {\n"
    "  dup dup length string cvs dup length 7 sub 7 exch getinterval cvn findfont\n"
    "  dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall\n"
    "  /Encoding MacVec def currentdict end definefont pop} ifelse} bdf\n"
    "/_putnames {{exch dup MacVec exch 4 -1 roll put 1 add} forall pop} bdf\n"
    "end\n"
    "%%EndProcSet \n";

// MacVec: the standard encoding's first half with control names, quotesingle, grave and DEL, and the Macintosh
// character set in 128-255.
const char* const kSetup =
    "%%BeginSetup \n"
    "FreeHandDict begin\n"
    "/MacVec 256 array def\n"
    "StandardEncoding MacVec copy pop\n"
    "0 [/NUL /SOH /STX /ETX /EOT /ENQ /ACK /BEL /BS /HT /LF /VT /FF /CR /SO /SI\n"
    " /DLE /DC1 /DC2 /DC3 /DC4 /NAK /SYN /ETB /CAN /EM /SUB /ESC /FS /GS /RS /US] _putnames\n"
    "39 [/quotesingle] _putnames 96 [/grave] _putnames 127 [/DEL] _putnames\n"
    "128 [/Adieresis /Aring /Ccedilla /Eacute /Ntilde /Odieresis /Udieresis /aacute\n"
    " /agrave /acircumflex /adieresis /atilde /aring /ccedilla /eacute /egrave\n"
    " /ecircumflex /edieresis /iacute /igrave /icircumflex /idieresis /ntilde /oacute\n"
    " /ograve /ocircumflex /odieresis /otilde /uacute /ugrave /ucircumflex /udieresis\n"
    " /dagger /degree /cent /sterling /section /bullet /paragraph /germandbls\n"
    " /registered /copyright /trademark /acute /dieresis /notequal /AE /Oslash\n"
    " /infinity /plusminus /lessequal /greaterequal /yen /mu /partialdiff /summation\n"
    " /product /pi /integral /ordfeminine /ordmasculine /Omega /ae /oslash\n"
    " /questiondown /exclamdown /logicalnot /radical /florin /approxequal /Delta /guillemotleft\n"
    " /guillemotright /ellipsis /space /Agrave /Atilde /Otilde /OE /oe\n"
    " /endash /emdash /quotedblleft /quotedblright /quoteleft /quoteright /divide /lozenge\n"
    " /ydieresis /Ydieresis /fraction /currency /guilsinglleft /guilsinglright /fi /fl\n"
    " /daggerdbl /periodcentered /quotesinglbase /quotedblbase /perthousand /Acircumflex /Ecircumflex /Aacute\n"
    " /Edieresis /Egrave /Iacute /Icircumflex /Idieresis /Igrave /Oacute /Ocircumflex\n"
    " /apple /Ograve /Uacute /Ucircumflex /Ugrave /dotlessi /circumflex /tilde\n"
    " /macron /breve /dotaccent /ring /cedilla /hungarumlaut /ogonek /caron] _putnames\n"
    "0 sf\n";

// The text procedures, written only when the page has text blocks.
const char* const kTextProcedures =
    "/textopf false def\n"
    "/curtextmtx {} def\n"
    "/otw .25 def\n"
    "/msf {dup /curtextmtx xdf makefont setfont} bdf\n"
    "/makesetfont /msf load def\n"
    "/curtextheight {/curtextmtx load dup length 4 ge {3 get} {pop 0} ifelse} bdf\n"
    "/ta {exch /_tay xdf exch /_tax xdf\n"
    "  {tempstr 0 3 -1 roll put tempstr dup stringwidth pop pop show _tax _tay rmoveto} forall} bdf\n"
    "/sts {setcolor /ts /awidthshow load def exec} bdf\n"
    "/stol {setcolor /ts {6 1 roll 5 {pop} repeat false charpath currentpoint\n"
    "  otw setlinewidth stroke moveto} def exec} bdf\n";

}  // namespace

// Runs once per picture, after the bounding box and before the caller's own setup lines and
// %%EndSetup. It returns with FreeHandDict still on the dictionary stack, so that /spots and the
// page body's names resolve there; the trailer's "end" takes it off. The body's vms saves the
// state after all of this, so the vmrs that ends each text block drops that block's font but keeps
// these procedures. Results of fputs are not tested here: the stream's error flag stays set and
// make_picture checks it before closing the file.
void write_prolog(std::FILE* fp, bool with_text) {
  // fputs copies the text as it stands, so percent signs are not doubled as in the fprintf calls
  // of the page writer; as a printf format, "10% gray" would hold a conversion. It adds no line
  // end either, so each string must finish with its own.
  std::fputs(kPrologComments, fp);
  // Order inside the string matters: _om, _ol and _oc take the built-in path operators before
  // moveto, lineto and curveto are redefined through them. _snap moves a device coordinate to a
  // whole number plus .25: 10.6 gives 10.25 and 10.8 gives 11.25. The string closes the dictionary
  // it opened.
  std::fputs(kProcedures, fp);
  // Opens FreeHandDict again, this time without an "end". RF looks up MacVec by name only when it
  // runs, so defining the table after RF is fine, but it must exist before the first text block.
  // _putnames stores names from a start index upward: 39 [/quotesingle] fills slot 39.
  std::fputs(kSetup, fp);
  // Has to follow kSetup: bdf is known only while FreeHandDict is open. For a text block, sts sets
  // the colour, defines ts as awidthshow and then runs the block's procedure, which calls ts.
  if (with_text) std::fputs(kTextProcedures, fp);
}

}  // namespace vistrel
