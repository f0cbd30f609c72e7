// Named settings: scopes, the recorded default, numeric conversion.
#include <gtest/gtest.h>

#include "kdata/kdata.h"
#include "kutil/kutil.h"
#include "test_db.h"

namespace {

using kutil_test::TestDatabase;

// Writes the row directly, without the reading routine under test. An empty company makes the row
// installation-wide, and an empty user makes it apply to the whole company. The assertion inside
// leaves only this helper, so a failed add is reported but the calling test goes on.
void store(std::string_view name, std::string_view company, std::string_view user,
           std::string_view value) {
  auto& vsv = kdata::session().VSV;
  // The record buffer belongs to the session and is shared by successive calls, so it is cleared
  // before the new fields are set.
  vsv.clear();
  vsv.NOMBRE = name;
  vsv.COMPANIA = company;
  vsv.USUARIO = user;
  vsv.VALOR = value;
  ASSERT_EQ(vsv.add(), kdata::kOk) << vsv.error_text();
}

// The row (name, company, user), or nothing.
std::optional<kdata::VSVRecord> row(std::string_view name, std::string_view company,
                                    std::string_view user) {
  kdata::File<kdata::VSVRecord> vsv{kdata::session()};
  vsv.NOMBRE = name;
  vsv.COMPANIA = company;
  vsv.USUARIO = user;
  // Any result but kOk gives nothing, so a missing row and a failed read look the same to the
  // caller.
  if (vsv.try_fetch(vsv.VSVLLAVE) != kdata::kOk) return std::nullopt;
  return vsv.record();
}

class KutilLeervsv : public ::testing::Test {
 protected:
  // The member db_ is built before this body runs, so the session is already open on the new
  // database when the company and user are set.
  KutilLeervsv() {
    kdata::session().GLO.CIAUSR = "01";
    kdata::session().CFG.USUARIO = "cajero";
  }
  TestDatabase db_;
};

TEST_F(KutilLeervsv, ReadsTheRowOfItsScope) {
  store("RPT:DirEnviaPago", "01", "", "pagos@empresa.co");
  store("RPT:DirEnviaPago", "01", "cajero", "cajero@empresa.co");
  store("RPT:DirEnviaPago", "02", "", "otra@empresa.co");
  store("CIG:NRO_EGRESO", "", "", "2");

  struct Case {
    const char* why;
    std::string_view name;
    // Selects the scope: 0 reads the company's value, 1 looks for the current user's row first and
    // then falls back to the company's.
    std::uint8_t byte;
    const char* user;
    const char* expected;
  } cases[] = {
      {"company-wide ignores the user's override", "RPT:DirEnviaPago", 0, "cajero",
       "pagos@empresa.co"},
      {"per user takes the override", "RPT:DirEnviaPago", 1, "cajero", "cajero@empresa.co"},
      {"per user falls back to the company", "RPT:DirEnviaPago", 1, "auxiliar", "pagos@empresa.co"},
      {"the installation-wide row serves a company without its own", "CIG:NRO_EGRESO", 0, "cajero",
       "2"},
      {"names are exact", "rpt:direnviapago", 0, "cajero", "por omision"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Only the user changes between cases; the company stays "01", so the row stored for "02" must
    // never appear in a result.
    kdata::session().CFG.USUARIO = c.user;
    EXPECT_EQ(kutil::LEERVSV(c.name, c.byte, "", "Alfanumerica", "por omision"), c.expected);
  }
}

TEST_F(KutilLeervsv, AMissingSettingGivesTheDefaultAndIsRecordedForTheCompany) {
  const std::string description = "Detalle de Contabilizaci\xF3n por el Tercero";
  for (std::uint8_t byte : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(byte));
    // Each pass uses its own name, "Mch:Detalle0" or "Mch:Detalle1"; with a shared name the second
    // pass would find the row recorded by the first and never reach the default.
    std::string name = "Mch:Detalle" + std::to_string(byte);
    EXPECT_EQ(kutil::LEERVSV(name, byte, description, "Numerica", "0"), "0");
    auto recorded = row(name, "01", "");
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->VALOR.view(), "0");
    EXPECT_EQ(recorded->DESCRIPCION.view(), description);
    EXPECT_EQ(recorded->TIPO.view(), "Numerica");
    // Even when the read was per user (byte 1), the default is recorded with a blank user, so it
    // serves everyone in the company and creates no personal override.
    EXPECT_FALSE(row(name, "01", "cajero").has_value());
  }
  // The recorded row is the one read from then on, and what an administrator
  // changes there is what the next run gets, whatever default it passes.
  kdata::File<kdata::VSVRecord> vsv{kdata::session()};
  vsv.NOMBRE = "Mch:Detalle0";
  vsv.COMPANIA = "01";
  vsv.USUARIO = "";
  // The row is fetched by its full key before VALOR is changed, and the update then goes through
  // that same key.
  ASSERT_EQ(vsv.try_fetch(vsv.VSVLLAVE), kdata::kOk);
  vsv.VALOR = "1";
  ASSERT_EQ(vsv.update(vsv.VSVLLAVE), kdata::kOk);
  // Three different values tell the sources apart: "0" was recorded first, "1" was written by the
  // update, and "7" is the default passed now. Only "1" shows that the stored row wins.
  EXPECT_EQ(kutil::LEERVSV("Mch:Detalle0", 0, description, "Numerica", "7"), "1");
}

TEST_F(KutilLeervsv, ARecordingSurvivesANewSession) {
  EXPECT_EQ(kutil::LEERVSV("RPT:AutoEmail", 1, "Generar Email", "Numerica", "1"), "1");
  // open_session returns an error when it fails, so an empty result means success. Opening the
  // same file again shows that the recorded row was stored in the database and not just held by
  // the earlier session.
  ASSERT_FALSE(kdata::open_session("sqlite:" + db_.path()).has_value());
  EXPECT_TRUE(row("RPT:AutoEmail", "01", "").has_value());
}

TEST_F(KutilLeervsv, ANameTheKeyWouldCutIsNeitherReadNorRecorded) {
  std::string long_name(41, 'X');
  // A row exists under the first 40 characters of the 41-character name. If the key were silently
  // cut, the read would find it and return "otro valor" instead of the default.
  store(long_name.substr(0, 40), "01", "", "otro valor");
  testing::internal::CaptureStderr();
  EXPECT_EQ(kutil::LEERVSV(long_name, 0, "", "Alfanumerica", "defecto"), "defecto");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no admitido"), std::string::npos);
}

TEST_F(KutilLeervsv, ANonNumericValueGivesTheDefaultWithADiagnostic) {
  store("CIG:NRO_EGRESO", "01", "", "dos");
  testing::internal::CaptureStderr();
  EXPECT_EQ(kutil::leervsv_number("CIG:NRO_EGRESO", 0, "Forma", "1"), 1);
  std::string diagnostic = testing::internal::GetCapturedStderr();
  // The diagnostic must carry both the setting's name and the rejected text, so that whoever reads
  // it can find the row to correct.
  EXPECT_NE(diagnostic.find("CIG:NRO_EGRESO"), std::string::npos) << diagnostic;
  EXPECT_NE(diagnostic.find("dos"), std::string::npos) << diagnostic;

  store("MCH:Cbte_Bco", "01", "", " 1 ");
  testing::internal::CaptureStderr();
  // Surrounding blanks are accepted: " 1 " reads as 1, which differs from the default of 0, and
  // nothing is written to stderr.
  EXPECT_EQ(kutil::leervsv_number("MCH:Cbte_Bco", 0, "", "0"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The text must be one whole number within 32 bits, with an optional sign and outer blanks.
// 2147483647 is accepted, while 2147483648 gives nothing instead of wrapping round; an inner
// blank, a fraction or an exponent is also refused.
TEST(KutilSettingNumber, ReadsSignedWholeNumbersOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::int32_t> number;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {" 12 ", 12},
      {"-3", -3},
      {"+4", 4},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", {}},
      {"", {}},
      {"  ", {}},
      {"1.5", {}},
      {"1e3", {}},
      {"SI", {}},
      {"-", {}},
      {"1 2", {}},
      {"99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kutil::setting_number(c.text), c.number);
  }
}

}  // namespace

namespace {

class KutilSetSetting : public KutilLeervsv {};

TEST_F(KutilSetSetting, TheValueSetIsWhatEveryScopeThenReads) {
  // This first read finds no row, so it records one for company "01" with the description that
  // set_setting is later expected to keep.
  kutil::LEERVSV("RPT:DirEnviaPago", 1, "Direccion que Remite", "Alfanumerica", "");
  store("RPT:DirEnviaPago", "01", "cajero", "cajero@empresa.co");
  store("RPT:DirEnviaPago", "02", "", "otra@empresa.co");
  // Reads in a fixed order: company "01" company-wide, "01" per user, then the same two for "02".
  // The expected lists below follow it. The company is put back to "01" at the end because the
  // session is shared.
  auto read_all = [] {
    std::vector<std::string> seen;
    for (const char* company : {"01", "02"}) {
      kdata::session().GLO.CIAUSR = company;
      for (std::uint8_t byte : {0, 1}) {
        seen.push_back(kutil::LEERVSV("RPT:DirEnviaPago", byte, "", "", "?"));
      }
    }
    kdata::session().GLO.CIAUSR = "01";
    return seen;
  };
  using V = std::vector<std::string>;

  // Setting the company's value without a user also overrides the personal row: the second reading
  // changes from cajero's address to the new one, while "02" keeps its own.
  auto set = kutil::set_setting("RPT:DirEnviaPago", "01", std::nullopt, "pagos@empresa.co");
  ASSERT_EQ(set.result, kutil::SetSettingOutcome::kSet) << set.message;
  EXPECT_EQ(set.row.DESCRIPCION.view(), "Direccion que Remite");  // kept
  EXPECT_EQ(read_all(),
            (V{"pagos@empresa.co", "pagos@empresa.co", "otra@empresa.co", "otra@empresa.co"}));

  // With a user given, only the second reading changes.
  set = kutil::set_setting("RPT:DirEnviaPago", "01", "cajero", "propio@empresa.co");
  ASSERT_EQ(set.result, kutil::SetSettingOutcome::kSet) << set.message;
  EXPECT_EQ(read_all(),
            (V{"pagos@empresa.co", "propio@empresa.co", "otra@empresa.co", "otra@empresa.co"}));

  // An empty company reaches every scope, so the rows that "01", its user and "02" already had no
  // longer decide what is read.
  set = kutil::set_setting("RPT:DirEnviaPago", "", std::nullopt, "todos@empresa.co");
  ASSERT_EQ(set.result, kutil::SetSettingOutcome::kSet) << set.message;
  EXPECT_EQ(read_all(), V(4, "todos@empresa.co"));
}

TEST_F(KutilSetSetting, RefusesWhatTheSettingCannotTakeAndKeepsItsRows) {
  EXPECT_EQ(kutil::leervsv_number("CIG:NRO_EGRESO", 0, "Forma", "1"), 1);
  store("CIG:NRO_EGRESO", "01", "cajero", "2");
  std::string error;
  const auto before = kutil::list_settings("CIG:NRO_EGRESO", std::nullopt, std::nullopt, error);
  ASSERT_TRUE(before.has_value()) << error;
  // One row was recorded by the numeric read above and the other was stored for the user "cajero".
  ASSERT_EQ(before->size(), 2u);

  struct Case {
    const char* why;
    std::string name, value;
  } cases[] = {
      {"a numeric setting takes whole numbers", "CIG:NRO_EGRESO", "dos"},
      {"a value longer than its column", "CIG:NRO_EGRESO", std::string(256, '1')},
      {"a name longer than its column", std::string(41, 'N'), "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto outcome = kutil::set_setting(c.name, "01", std::nullopt, c.value);
    EXPECT_EQ(outcome.result, kutil::SetSettingOutcome::kRefused);
    EXPECT_FALSE(outcome.message.empty());
  }
  auto after = kutil::list_settings("CIG:NRO_EGRESO", std::nullopt, std::nullopt, error);
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->size(), 2u);
  // The second row listed is the user's, and its value must still be the "2" stored before the
  // refused calls.
  EXPECT_EQ((*after)[1].VALOR.view(), "2");
}

}  // namespace
