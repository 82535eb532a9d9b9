// The text of every type code the library exports for an IDL type, written out
// as the ORB must receive it. Each text is spelled out in full here, never
// assembled from the generator's pieces, so the test cannot share its mistakes.
// Interface type codes follow one form and are checked with the interfaces.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "AsciiFormatIDL.hh"
#include "ListOfItem.hh"
#include "NlsString.hh"
#include "PacketIDL.hh"
#include "QORAdminServerManagerIDL.hh"
#include "QORDeclarativeManager.hh"
#include "QORDeclarativeManagerNls.hh"
#include "QORSafeArrayORB.hh"
#include "QORSettingRepositoryORB.hh"
#include "QORStreamerFactoryIDL.hh"
#include "QORStreamerNlsFactoryIDL.hh"
#include "QORTreeModelNlsIDL.hh"
#include "QORUploaderFactoryIDL.hh"
#include "QORUploaderNlsFactoryIDL.hh"
#include "QORVariantORB.hh"
#include "VELMOApplicationORB.hh"
#include "VELMOViewerORB.hh"
#include "VELMOViewpoint3DORB.hh"
#include "QorClippingModeORB.hh"
#include "QorLightingModeORB.hh"
#include "QorProjectionModeORB.hh"
#include "QorRenderingModeORB.hh"

namespace {

// One row of the table: a type-code constant and the text it must carry. The rows are independent
// of each other, except that no two may refer to the same type-code object.
struct Case {
  // The constant as spelled in the source, used only in failure messages. Several rows share one
  // text, so the text alone would not tell which row failed.
  const char* constant;
  // Only the pointer is held here and the object stays with the library. Its address is used as
  // well, to prove that the constants are distinct objects.
  CORBA::TypeCode_ptr tc;
  // The full expected text. Nested types are written out where they occur, so a change to
  // NlsString, for example, has to be repeated in each row whose type contains it.
  const char* text;
};

// Turning the argument into a string keeps the reported name and the tested constant in step.
// Commas inside the quoted text do not split the macro's arguments, and a long text may be given
// as adjacent literals, which the compiler joins into one.
#define TC(c, text) Case { #c, c, text }

// Covers the constants listed in the table and cannot discover others, so a newly exported type
// code needs its own row. A typedef adds nothing to the text: _tc_ListOfServers reads exactly like
// the sequence it names, and _tc_QORSafeArrayVariantORB still says QORSafeArrayORB. Both rows are
// kept because each constant is a separate object that could be wrong on its own.
TEST(TypeCodeTexts, EveryExportedTypeCodeHasItsText) {
  // Only shortens the rows for types nested in the interface; their failure messages therefore
  // show the constant with the prefix SM.
  typedef QORAdminServerManagerIDL SM;
  // A record reads R#id~name~ followed by field{type} pairs, an enumeration E#id~name~ followed by
  // its enumerators, and a sequence S{element},bound with 0 for unbounded. Inside braces 0 is a
  // string, o an octet, l and ul the signed and unsigned long, d a double and a an any. So S{d},16
  // is a sequence of at most 16 doubles, and S{0},0 an unbounded one of strings. A nested type has
  // its interface in the id, as in QORAdminServerManagerIDL/Cookie, but the name after it is just
  // Cookie. Order matters: enumerators carry no numbers.
  const Case cases[] = {
      // Shared types.
      TC(_tc_NlsString, "R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}"),
      TC(_tc__IDL_SEQUENCE_NlsString, "S{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},0"),
      TC(_tc_NLSStringSeq, "S{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},0"),
      TC(_tc_AsciiFormatIDL, "E#IDL:AsciiFormatIDL:1.0~AsciiFormatIDL~ASCII_NONE,ASCII_DOS,ASCII_UNIX,ASCII_MAC"),
      TC(_tc_PacketIDL, "S{o},0"),
      TC(_tc_ListOfItem, "S{0},0"),
      TC(_tc_QORVariantORB, "a"),
      TC(_tc__IDL_SEQUENCE_unsigned_long, "S{ul},0"),
      TC(_tc_DimensionsORB, "S{ul},0"),
      TC(_tc__IDL_SEQUENCE_QORVariantORB, "S{a},0"),
      TC(_tc_VariantSeq, "S{a},0"),
      TC(_tc_QORSafeArrayORB, "R#IDL:QORSafeArrayORB:1.0~QORSafeArrayORB~valeur{S{a},0},dim{S{ul},0}"),
      TC(_tc_QORSafeArrayVariantORB, "R#IDL:QORSafeArrayORB:1.0~QORSafeArrayORB~valeur{S{a},0},dim{S{ul},0}"),
      // The application's printers.
      TC(_tc_PrinterIDL, "R#IDL:PrinterIDL:1.0~PrinterIDL~name{0},description{0},type{0}"),
      TC(_tc_PrinterIDLNls,
         "R#IDL:PrinterIDLNls:1.0~PrinterIDLNls~name{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},"
         "description{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},type{0}"),
      TC(_tc__IDL_SEQUENCE_PrinterIDL, "S{R#IDL:PrinterIDL:1.0~PrinterIDL~name{0},description{0},type{0}},0"),
      TC(_tc_ListOfPrintersIDL, "S{R#IDL:PrinterIDL:1.0~PrinterIDL~name{0},description{0},type{0}},0"),
      TC(_tc__IDL_SEQUENCE_PrinterIDLNls,
         "S{R#IDL:PrinterIDLNls:1.0~PrinterIDLNls~name{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},"
         "description{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},type{0}},0"),
      TC(_tc_ListOfPrintersNlsIDL,
         "S{R#IDL:PrinterIDLNls:1.0~PrinterIDLNls~name{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},"
         "description{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},type{0}},0"),
      // Viewers, rendering modes, viewpoints.
      TC(_tc_CompressedValue, "S{o},0"),
      TC(_tc_QorClippingModeORB,
         "E#IDL:QorClippingModeORB:1.0~QorClippingModeORB~qorClippingModeClearORB,qorClippingModeNearORB,"
         "qorClippingModeFarORB,qorClippingModeNearAndFarORB"),
      TC(_tc_QorLightingModeORB,
         "E#IDL:QorLightingModeORB:1.0~QorLightingModeORB~qorInfiniteLightSourceORB,qorNeonLightSourceORB"),
      TC(_tc_QorProjectionModeORB,
         "E#IDL:QorProjectionModeORB:1.0~QorProjectionModeORB~qorProjectionConicORB,qorProjectionCylindricORB,"
         "qorProjectionUndefinedORB"),
      TC(_tc_QorRenderingModeORB,
         "E#IDL:QorRenderingModeORB:1.0~QorRenderingModeORB~qorRenderShadingORB,qorRenderShadingWithEdgesORB,"
         "qorRenderWireFrameORB,qorRenderHiddenLinesRemovalORB,qorRenderQuickHiddenLinesRemovalORB"),
      TC(_tc__IDL_SEQUENCE_16_double, "S{d},16"),
      TC(_tc_QORBufferedViewpoint3DORB, "S{d},16"),
      TC(_tc__IDL_SEQUENCE_3_double, "S{d},3"),
      TC(_tc_QORVector3DORB, "S{d},3"),
      // The server manager, global types.
      TC(_tc_Arguments, "S{0},0"),
      TC(_tc_ServerIDL, "R#IDL:ServerIDL:1.0~ServerIDL~id{0},shell{0},pid{l}"),
      TC(_tc__IDL_SEQUENCE_ServerIDL, "S{R#IDL:ServerIDL:1.0~ServerIDL~id{0},shell{0},pid{l}},0"),
      TC(_tc_ListOfServers, "S{R#IDL:ServerIDL:1.0~ServerIDL~id{0},shell{0},pid{l}},0"),
      TC(_tc_ClientIDL,
         "R#IDL:ClientIDL:1.0~ClientIDL~id{0},name{0},servers{S{R#IDL:ServerIDL:1.0~ServerIDL~id{0},shell{0},"
         "pid{l}},0}"),
      TC(_tc__IDL_SEQUENCE_ClientIDL,
         "S{R#IDL:ClientIDL:1.0~ClientIDL~id{0},name{0},servers{S{R#IDL:ServerIDL:1.0~ServerIDL~id{0},shell{0},"
         "pid{l}},0}},0"),
      TC(_tc_ListOfClients,
         "S{R#IDL:ClientIDL:1.0~ClientIDL~id{0},name{0},servers{S{R#IDL:ServerIDL:1.0~ServerIDL~id{0},shell{0},"
         "pid{l}},0}},0"),
      TC(_tc__IDL_SEQUENCE_long, "S{l},0"),
      TC(_tc_CPUPowerIDL, "S{l},0"),
      TC(_tc_SystemInfoIDL,
         "R#IDL:SystemInfoIDL:1.0~SystemInfoIDL~userNumber{l},availableMemory{l},cpuPowerList{S{l},0}"),
      // The server manager, types nested in the interface.
      TC(SM::_tc__IDL_SEQUENCE_NlsString, "S{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},0"),
      TC(SM::_tc_ArgLine, "S{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},0"),
      TC(SM::_tc_Cookie,
         "R#IDL:QORAdminServerManagerIDL/Cookie:1.0~Cookie~name{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},"
         "value{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}}"),
      TC(SM::_tc__IDL_SEQUENCE_QORAdminServerManagerIDL_Cookie,
         "S{R#IDL:QORAdminServerManagerIDL/Cookie:1.0~Cookie~name{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}"
         "},value{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}}},0"),
      TC(SM::_tc_CookieList,
         "S{R#IDL:QORAdminServerManagerIDL/Cookie:1.0~Cookie~name{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}"
         "},value{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}}},0"),
      TC(SM::_tc_EnvContext,
         "R#IDL:QORAdminServerManagerIDL/EnvContext:1.0~EnvContext~envName{R#IDL:NlsString:1.0~NlsString~"
         "utf8String{S{o},0}},envDir{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}}"),
      // Files, trees, paths and settings.
      TC(_tc_StreamError, "E#IDL:StreamError:1.0~StreamError~CreateOK,AccessError,FileInvalid"),
      TC(_tc_StreamNlsError, "E#IDL:StreamNlsError:1.0~StreamNlsError~CreateOK,AccessError,FileInvalid"),
      TC(_tc_UploaderError, "E#IDL:UploaderError:1.0~UploaderError~CreateOK,AccessError"),
      TC(_tc_UploaderNlsError,
         "E#IDL:UploaderNlsError:1.0~UploaderNlsError~CreateOK,AccessError,WriteOK,WriteFailed,WriteDiskFull,"
         "WriteAccessDenied,FileDescNull"),
      TC(_tc_MarshalledSetting, "S{o},0"),
      TC(QORTreeModelNlsIDL::_tc_SearchForType,
         "E#IDL:QORTreeModelNlsIDL/SearchForType:1.0~SearchForType~File,Directory,All,Others"),
      TC(QORTreeModelNlsIDL::_tc_SearchExpression,
         "R#IDL:QORTreeModelNlsIDL/SearchExpression:1.0~SearchExpression~searchLookIn{R#IDL:NlsString:1.0~"
         "NlsString~utf8String{S{o},0}},searchExpression{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},"
         "searchFor{E#IDL:QORTreeModelNlsIDL/SearchForType:1.0~SearchForType~File,Directory,All,Others},"
         "searchLevel{l}"),
      TC(_tc_declarativePath,
         "R#IDL:declarativePath:1.0~declarativePath~realName{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},"
         "logicalName{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}}"),
      TC(_tc__IDL_SEQUENCE_declarativePath,
         "S{R#IDL:declarativePath:1.0~declarativePath~realName{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},"
         "logicalName{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}}},0"),
      TC(_tc_declarativePathSequence,
         "S{R#IDL:declarativePath:1.0~declarativePath~realName{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}},"
         "logicalName{R#IDL:NlsString:1.0~NlsString~utf8String{S{o},0}}},0"),
      TC(_tc_declarativePathString,
         "R#IDL:declarativePathString:1.0~declarativePathString~realName{0},logicalName{0}"),
      TC(_tc__IDL_SEQUENCE_declarativePathString,
         "S{R#IDL:declarativePathString:1.0~declarativePathString~realName{0},logicalName{0}},0"),
      TC(_tc_declarativePathSequenceString,
         "S{R#IDL:declarativePathString:1.0~declarativePathString~realName{0},logicalName{0}},0"),
  };
  // Collects the addresses seen so far. Comparing texts would not do, because typedef rows rightly
  // repeat the text of the type they name.
  std::set<CORBA::TypeCode_ptr> objects;
  for (const Case& c : cases) {
    // The one check that ends the whole test, since the lines after it dereference the pointer.
    // The checks that follow are expectations, so a single run reports each wrong row.
    ASSERT_NE(c.tc, nullptr) << c.constant;
    // Compares the characters. Comparing the two pointers would test where the strings are stored
    // and not what they say.
    EXPECT_STREQ(c.tc->text(), c.text) << c.constant;
    // Asked separately from the text: the comparison above shows that the string is the intended
    // one, this that the ORB could make a type code of it.
    EXPECT_TRUE(c.tc->valid()) << c.constant << ": the ORB could not parse it";
    // A typedef's type code is an object of its own, not its named type's.
    EXPECT_TRUE(objects.insert(c.tc).second) << c.constant << " shares another constant's object";
  }
}

}  // namespace
