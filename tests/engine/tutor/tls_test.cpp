// TLS sessions: the fake serves a certificate for localhost signed by a CA made for the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/tutor/session.h"
#include "tests/engine/tutor/fake/fake_tutor.h"
#include "tests/engine/tutor/tutor_test_util.h"

using namespace plumo::test;
using namespace plumo::test::tutor;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// A file that cannot be opened yields an empty string, not an error.
std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A CA and a localhost certificate made with the openssl tool; removed with the object.
struct TestPki {
  fs::path dir;
  bool ok = false;
  TestPki() {
    char name[] = "/tmp/tutor_pki_XXXXXX";
    dir = mkdtemp(name);
    std::string d = dir.string();
    // The && chain stops at the first failing step, so the exit status covers all of them, and the
    // relative file names rely on the leading cd. The extension file puts localhost into the
    // subject alternative name, which TLS clients match the host against.
    std::string cmd =
        "cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
        " -days 2 -subj /CN=PlumoTestCA -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr"
        " -subj /CN=localhost"
        " && printf 'subjectAltName=DNS:localhost\\n' > ext.cnf"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2"
        " -extfile ext.cnf";
    // The parentheses make the redirection cover every command of the chain, not just the last
    // one.
    ok = std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
  }
  ~TestPki() { fs::remove_all(dir); }
  FakeTutor::Tls serverTls() const { return {readAll(dir / "srv.pem"), readAll(dir / "srv.key")}; }
};

class TutorTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok) << "openssl could not make the test certificates";
    init();
  }
  // The variable belongs to the whole process; left set, it would still point later tests at a
  // test CA, while SystemRootsRejectTheTestCertificate needs it absent.
  void TearDown() override { unsetenv(plumo::tutor::kTestRootsVariable); }
  TestPki pki_;
};

}  // namespace

TEST_F(TutorTls, TestRootsGiveAWorkingStream) {
  FakeTutor fake(pki_.serverTls());
  fake.pushScript({sendRaw(pb::field(3, std::string("secure"))), finishWith(grpc::Status::OK)});
  // Must be in place before connect, which is where the TLS channel gets its roots.
  setenv(plumo::tutor::kTestRootsVariable, (pki_.dir / "ca.pem").c_str(), 1);
  StderrCapture err;
  // The scheme is read in any case.
  connect("HTTPS://localhost:" + std::to_string(fake.port()), "female", "en", "tok");
  // Field 3 of the scripted message comes out as the tutorResponse text, and the OK finish as
  // control:DISC:eof ahead of disconnected.
  EXPECT_EQ(describeAll(pollThroughDisconnected()),
            (Strings{"connected", "tutorResponse:secure", "control:DISC:eof", "disconnected"}));
  auto lines = err.ruvoLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tls configured (webpki roots)"), lines.end());
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  std::pair<std::string, std::string> auth{"authorization", "Bearer tok"};
  EXPECT_NE(std::find(calls[0].metadata.begin(), calls[0].metadata.end(), auth), calls[0].metadata.end());
}

// Without the variable the test CA is unknown, so the connection fails before any call reaches the
// fake.
TEST_F(TutorTls, SystemRootsRejectTheTestCertificate) {
  FakeTutor fake(pki_.serverTls());
  connect("https://localhost:" + std::to_string(fake.port()));
  Strings got = describeAll(pollThroughDisconnected());
  // Fatal, because the next lines index got.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("control:ERR:connect:", 0), 0u) << got[0];
  EXPECT_EQ(got[1], "disconnected");
  EXPECT_TRUE(fake.calls().empty());
}
