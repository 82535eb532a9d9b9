// Directory tree models on the wire: the factories, node and leaf lists with
// their out status in protocol order, the filter, and the national-language
// query with its nested SearchExpression record and SearchForType enumeration.
#include <string>
#include <type_traits>
#include <vector>

#include "QORTreeModelFactoryIDL.hh"
#include "QORTreeModelIDL.hh"
#include "QORTreeModelNlsFactoryIDL.hh"
#include "QORTreeModelNlsIDL.hh"
#include "services_fixture.h"

namespace {

using namespace services;

// Checks the plain and the national-language tree stubs against one loopback peer under both
// protocols. The two share operation names, so the scripted handlers look at the object key to
// pick the string form of the reply. List results are turned into one line of text by a helper
// that also deletes them, which lets a table of calls be compared with expected strings. Requests
// are compared octet by octet with bodies encoded by hand, and the last test passes the search
// types through anys without a peer.
class TreeModels : public ServiceTest {
 protected:
  TreeModels()
      : tree(QORTreeModelIDL::_bind("tree", kHost, env)),
        treeNls(QORTreeModelNlsIDL::_bind("tree-nls", kHost, env)) {}

  // The reply of a list operation: the entries in the target's sequence form
  // (strings for the plain tree, NlsString for the other), and the status.
  void answerList(const char* op, std::vector<std::string> entries, CORBA::Short status) {
    // The handler runs later, during the stub call, so it keeps its own copy of the entries. The
    // inner writers may refer to it because they finish before it returns.
    peer.on(op, [this, entries, status](const Call& call, CORBA::CdrReader&, Reply& r) {
      const bool national = call.objectKey == "tree-nls";
      inProtocolOrder(
          r.normal(),
          [&](CORBA::CdrWriter& w) {
            // The maximum sent is two above the length, for instance 5 for three entries, so that
            // a stub taking it over from the wire is noticed when the list is printed.
            seqHeader(w, static_cast<CORBA::ULong>(entries.size()),
                      static_cast<CORBA::ULong>(entries.size()) + 2);
            for (const std::string& e : entries) national ? nlsOut(w, e) : w.putString(e.c_str());
          },
          [status](CORBA::CdrWriter& w) { w.putShort(status); });
    });
  }

  QORTreeModelIDL_var tree;
  QORTreeModelNlsIDL_var treeNls;
};
SERVICES_INSTANTIATE(TreeModels);

// Builds the query record from plain text, converting both strings to the national form.
QORTreeModelNlsIDL::SearchExpression search(const std::string& lookIn, const std::string& expression,
                                            QORTreeModelNlsIDL::SearchForType what, CORBA::Long level) {
  QORTreeModelNlsIDL::SearchExpression s;
  s.searchLookIn = nls(lookIn);
  s.searchExpression = nls(expression);
  s.searchFor = what;
  s.searchLevel = level;
  return s;
}

// A result list, printed as "status:entry,entry" ("null" for no list).
template <class Seq>
std::string printed(Seq* list, CORBA::Short status) {
  // The status is printed even without a list, so a caller's untouched value stays visible, as in
  // "null:-99".
  if (!list) return "null:" + std::to_string(status);
  std::string out = std::to_string(status) + ":";
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    if (i) out += ",";
    // The element type settles at compile time how an entry becomes text: strings are appended
    // directly, national ones go through the text helper.
    if constexpr (std::is_same_v<Seq, CORBA::_IDL_SEQUENCE_string>)
      out += (*list)[i];
    else
      out += text((*list)[i]);
  }
  if (list->maximum() != list->length()) out += " (sender's maximum kept)";
  // The list is consumed here: the stub's result belongs to the caller, so the pointer is dead
  // once this returns.
  delete list;
  return out;
}

TEST_P(TreeModels, ListsAndQueryReadResultAndStatusInProtocolOrder) {
  ASSERT_FALSE(env) << env.exception_id();
  const CORBA::ULong proto = protocol();
  struct Case {
    const char* name;
    const char* op;
    std::function<std::string(CORBA::Environment&)> call;  // printed result, or "(status untouched)"
    Bytes body;
  };
  // Makes the call for a table row from a member function and its argument. Both are captured by
  // value, because the returned function runs after these parameters are gone; the tree is reached
  // through the fixture, which outlives the table.
  auto plainList = [&](auto member, const char* entry) {
    return [&, member, entry](CORBA::Environment& e) {
      // -99 is a value no reply here carries, so it survives only if the stub does not write the
      // status.
      CORBA::Short status = -99;
      CORBA::_IDL_SEQUENCE_string* list = (tree.in()->*member)(entry, status, e);
      return printed(list, status);
    };
  };
  // Same as for the plain tree, with the argument converted for each call; the temporary lives
  // until the call has returned.
  auto nlsList = [&](auto member, const char* entry) {
    return [&, member, entry](CORBA::Environment& e) {
      CORBA::Short status = -99;
      _IDL_SEQUENCE_NlsString* list = (treeNls.in()->*member)(nls(entry), status, e);
      return printed(list, status);
    };
  };
  const std::vector<Case> cases = {
      {"plain node list", "getNodeList", plainList(&QORTreeModelIDL::getNodeList, "/data"),
       encode([](CORBA::CdrWriter& w) { w.putString("/data"); })},
      {"plain leaf list", "getLeafList", plainList(&QORTreeModelIDL::getLeafList, ""),
       encode([](CORBA::CdrWriter& w) { w.putString(""); })},
      {"national node list", "getNodeList", nlsList(&QORTreeModelNlsIDL::getNodeList, "/d\xc3\xa4ta"),
       encode([&](CORBA::CdrWriter& w) { putOctetSeq(w, "/d\xc3\xa4ta", proto); })},
      {"national leaf list", "getLeafList", nlsList(&QORTreeModelNlsIDL::getLeafList, "/data"),
       encode([&](CORBA::CdrWriter& w) { putOctetSeq(w, "/data", proto); })},
      {"query", "query",
       [&](CORBA::Environment& e) {
         CORBA::Short status = -99;
         // The level 3 travels inside the record and -1 is the separate long argument. Different
         // values make a swap of the two visible in the body.
         _IDL_SEQUENCE_NlsString* list =
             treeNls->query(search("/data", "*.txt", QORTreeModelNlsIDL::All, 3), -1, status, e);
         return printed(list, status);
       },
       // Field by field, then the long argument.
       encode([&](CORBA::CdrWriter& w) {
         putOctetSeq(w, "/data", proto);
         putOctetSeq(w, "*.txt", proto);
         w.putULong(2);  // All
         w.putLong(3);
         w.putLong(-1);
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call is tried with no entries and with three, among them an empty one in the middle,
    // which must not be dropped or end the list.
    for (const std::vector<std::string>& entries :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "", "b\xc3\xbc"}}) {
      answerList(c.op, entries, 4);
      peer.clearCalls();
      std::string expected = "4:";
      // Rebuilds the printed form from the entries: none gives "4:", and "a", "" and a third entry
      // give "4:a,," followed by that entry.
      for (size_t i = 0; i < entries.size(); ++i) expected += (i ? "," : "") + entries[i];
      EXPECT_EQ(c.call(env), expected);
      EXPECT_FALSE(env) << env.exception_id();
      ASSERT_EQ(peer.calls().size(), 1u);
      EXPECT_EQ(last().body, c.body);
    }

    // A failed list is null and leaves the caller's status alone.
    peer.failWith(c.op, "COMM_FAILURE", 1, 1);
    // The list reply with status 4 is still registered, so null and -99 can only come from the
    // failed call.
    EXPECT_EQ(c.call(env), "null:-99");
    expectSystemException(env, "CORBA::StExcep::COMM_FAILURE");
    env.exception_free();
  }
}

TEST_P(TreeModels, EmptyListIsAFreshSequence) {
  // No entries still means a header with maximum 2 under the list writer's rule, against which the
  // zero maximum below is checked.
  answerList("getNodeList", {}, 0);
  CORBA::Short status = -1;
  _IDL_SEQUENCE_NlsString* list = treeNls->getNodeList(nls("/"), status, env);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->length(), 0u);
  EXPECT_EQ(list->maximum(), 0u);
  // No buffer is allocated for a list without elements.
  EXPECT_EQ(list->buffer(), nullptr);
  // The release flag is set, so the sequence counts as the owner of whatever buffer it is given
  // later.
  EXPECT_EQ(list->release(), 1);
  EXPECT_EQ(status, 0);
  delete list;
}

TEST_P(TreeModels, QuerySendsEverySearchKindAsItsValue) {
  answerList("query", {}, 0);
  const CORBA::ULong proto = protocol();
  // The number is sent unchanged as an unsigned 32-bit value, 8 as 8, without being mapped or
  // limited on the way.
  for (CORBA::ULong kind : {0u, 1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(kind);
    const auto what = static_cast<QORTreeModelNlsIDL::SearchForType>(kind);
    const QORTreeModelNlsIDL::SearchExpression s = search("", "x", what, -2);
    CORBA::Short status = 1;
    // The returned list is of no interest here but still has to be deleted; deleting null is
    // harmless, and a failure is caught by the check that follows. 0x7fffffff is the largest
    // signed 32-bit argument.
    delete treeNls->query(s, 0x7fffffff, status, env);
    ASSERT_FALSE(env) << env.exception_id();
    EXPECT_EQ(last().body, encode([&](CORBA::CdrWriter& w) {
                putOctetSeq(w, "", proto);
                putOctetSeq(w, "x", proto);
                w.putULong(kind);
                w.putLong(-2);
                w.putLong(0x7fffffff);
              }));
  }
}

TEST_P(TreeModels, RootFilterAndFactories) {
  peer.on("getRoot", [this](const Call& call, CORBA::CdrReader&, Reply& r) {
    if (call.objectKey == "tree-nls")
      nlsOut(r.normal(), "/r\xc3\xb6\x6f");
    else
      r.normal().putString("/root");
  });
  // The reply carries a long that nobody asked for, so the clear environment below shows that the
  // stub leaves the reply body unread.
  peer.on("setFilter", [](const Call&, CORBA::CdrReader&, Reply& r) { r.normal().putLong(5); });
  // The reference returned depends on which factory was called, and its key later tells where
  // calls on the new object arrive.
  peer.on("create", [this](const Call& call, CORBA::CdrReader&, Reply& r) {
    if (call.objectKey == "factory-nls")
      writeRef(r.normal(), "QORTreeModelNlsIDL", "made-nls");
    else
      writeRef(r.normal(), "QORTreeModelIDL", "made");
  });

  char* root = tree->getRoot(env);
  EXPECT_STREQ(root, "/root");
  // The plain root is released with string_free, the national one with delete, matching the two
  // kinds of result.
  CORBA::string_free(root);
  NlsString* rootNls = treeNls->getRoot(env);
  ASSERT_NE(rootNls, nullptr);
  EXPECT_EQ(text(*rootNls), "/r\xc3\xb6\x6f");
  delete rootNls;
  ASSERT_FALSE(env) << env.exception_id();

  // setFilter: two-way, nothing decoded, a failure only through the environment.
  const CORBA::ULong proto = protocol();
  tree->setFilter("*.idl", env);
  EXPECT_EQ(last().body, encode([](CORBA::CdrWriter& w) { w.putString("*.idl"); }));
  EXPECT_FALSE(last().oneway);
  treeNls->setFilter(nls("*.h\xc3\xa4"), env);
  EXPECT_EQ(last().body, encode([&](CORBA::CdrWriter& w) { putOctetSeq(w, "*.h\xc3\xa4", proto); }));
  EXPECT_FALSE(env) << env.exception_id();
  peer.failWith("setFilter", "BAD_PARAM", 1, 1);
  treeNls->setFilter(nls(""), env);
  expectSystemException(env, "CORBA::StExcep::BAD_PARAM");
  // The binds and creates below report through the same environment, so this exception has to be
  // gone first.
  env.exception_free();

  QORTreeModelFactoryIDL_var factory = QORTreeModelFactoryIDL::_bind("factory", kHost, env);
  QORTreeModelNlsFactoryIDL_var factoryNls = QORTreeModelNlsFactoryIDL::_bind("factory-nls", kHost, env);
  QORTreeModelIDL_var made = factory->create(env);
  QORTreeModelNlsIDL_var madeNls = factoryNls->create(env);
  ASSERT_FALSE(env) << env.exception_id();
  ASSERT_NE(made.in(), nullptr);
  ASSERT_NE(madeNls.in(), nullptr);
  // The root is fetched only to see which key the call carries; the result still has to be
  // released.
  CORBA::string_free(made->getRoot(env));
  EXPECT_EQ(last().objectKey, "made");
  delete madeNls->getRoot(env);
  EXPECT_EQ(last().objectKey, "made-nls");

  // A failing factory gives a null reference, and the reason is in the environment.
  peer.failWith("create", "NO_RESOURCES", 1, 1);
  EXPECT_EQ(factoryNls->create(env), nullptr);
  EXPECT_TRUE(env);
}

TEST(SearchTypes, TravelThroughAnys) {
  CORBA::any a;
  a <<= QORTreeModelNlsIDL::Others;
  // Starts from another enumerator, so the comparison can succeed only if the extraction wrote the
  // variable.
  QORTreeModelNlsIDL::SearchForType what = QORTreeModelNlsIDL::File;
  EXPECT_TRUE(a >>= what);
  EXPECT_EQ(what, QORTreeModelNlsIDL::Others);

  CORBA::any record;
  record <<= search("/a", "b*", QORTreeModelNlsIDL::Directory, 7);
  what = QORTreeModelNlsIDL::All;
  EXPECT_FALSE(record >>= what);  // another type: the variable is left alone
  EXPECT_EQ(what, QORTreeModelNlsIDL::All);

  // Extraction by pointer hands out the record held inside the any. It must not be deleted here
  // and is valid only as long as the any keeps that value.
  QORTreeModelNlsIDL::SearchExpression* inside = nullptr;
  ASSERT_TRUE(record >>= inside);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(text(inside->searchLookIn), "/a");
  EXPECT_EQ(text(inside->searchExpression), "b*");
  EXPECT_EQ(inside->searchFor, QORTreeModelNlsIDL::Directory);
  EXPECT_EQ(inside->searchLevel, 7);
  QORTreeModelNlsIDL::SearchExpression* again = nullptr;
  ASSERT_TRUE(record >>= again);
  EXPECT_EQ(again, inside);  // the any keeps the value; no copy is handed out
  // The check works in the other direction too: an any holding the enumeration does not yield the
  // record.
  EXPECT_FALSE(a >>= inside);
}

}  // namespace
