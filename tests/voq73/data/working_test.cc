/*
 * Tests the working storage of a run: its groups of plain fields and its queues. A queue has one
 * record buffer whose fields are set and read directly; add() or add_by() stores the buffer as an
 * entry, get() brings an entry back into it, clear() resets the buffer and free() drops the
 * entries. The tests therefore fill the buffer, add it, overwrite it and read back. Many checks
 * look at raw bytes, since a cleared text is blanks in some fields and zeros in others.
 */
#include "voq73/data/working.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "text/date.h"

namespace {

using voq73::WorkingData;

// Compares the object's whole storage, so bytes past the visible end of a text count too. An array
// of texts is checked in one call.
template <class T>
bool all_bytes(const T& v, char b) {
  const char* p = reinterpret_cast<const char*>(&v);
  for (std::size_t i = 0; i < sizeof v; ++i)
    if (p[i] != b) return false;
  return true;
}

// Entry by entry and by value: the doubles of a packed record may be
// unaligned, so the array is never bound to a reference.
#define EXPECT_ALL_ZERO(array)                                     \
  for (std::size_t i = 0; i < std::extent_v<decltype(array)>; ++i) \
  EXPECT_EQ(double{array[i]}, 0.0) << #array << "[" << i << "]"

// Every field of a cleared LOC group, garbage before the clear.
void expect_cleared(const voq73::LOCGroup& loc) {
  EXPECT_TRUE(all_bytes(loc.CIUDAD, ' '));
  EXPECT_TRUE(all_bytes(loc.DESCRIPCION, ' '));
  EXPECT_TRUE(all_bytes(loc.RAZONSOCIAL, ' '));
  EXPECT_TRUE(all_bytes(loc.IMPRIME, ' '));
  EXPECT_TRUE(all_bytes(loc.DESCRIPCION2, ' '));  // all ten lines
  EXPECT_TRUE(all_bytes(loc.CUENTA, ' '));        // all thirty entries
  EXPECT_TRUE(all_bytes(loc.FILTRADO, '\0'));
  EXPECT_TRUE(all_bytes(loc.N_FACTURA, '\0'));
  EXPECT_TRUE(all_bytes(loc.TIPO, '\0'));
  EXPECT_TRUE(all_bytes(loc.DCS_CUE, '\0'));
  EXPECT_TRUE(all_bytes(loc.DSC_TERCERO, '\0'));
  EXPECT_TRUE(all_bytes(loc.N_CBTE, '\0'));
  // The braces make a copy of the number. EXPECT_EQ takes its arguments by reference, and a packed
  // field may not be aligned for one.
  EXPECT_EQ(int{loc.ERROR}, 0);
  EXPECT_EQ(int{loc.FECHA}, 0);
  EXPECT_EQ(int{loc.CNS}, 0);
  EXPECT_EQ(double{loc.NETO}, 0.0);
  EXPECT_EQ(double{loc.VALOR}, 0.0);
  EXPECT_EQ(double{loc.CXC}, 0.0);
  EXPECT_ALL_ZERO(loc.VR_CUENTA);
  EXPECT_ALL_ZERO(loc.DEBITO);
  EXPECT_ALL_ZERO(loc.CREDITOS);
  // Each byte is either a blank (texts) or a zero (Z texts, numbers).
  const char* p = reinterpret_cast<const char*>(&loc);
  // Covers bytes that no check above names, such as a field added later. It stops at the first
  // wrong byte and prints its offset in the group.
  for (std::size_t i = 0; i < sizeof loc; ++i) ASSERT_TRUE(p[i] == ' ' || p[i] == '\0') << i;
}

// Built over garbage and default-initialized, the strictest way to make one.
struct Fresh {
  alignas(WorkingData) unsigned char storage[sizeof(WorkingData)];
  WorkingData* w;
  Fresh() {
    std::memset(storage, 0xAB, sizeof storage);
    // Without parentheses after the type, a member that has no initializer keeps the 0xAB bytes
    // and fails the checks. Writing WorkingData() could zero the storage first and hide such a
    // member.
    w = new (storage) WorkingData;
  }
  // The object was built in place inside storage, so it is destroyed by hand and must not be
  // deleted.
  ~Fresh() { w->~WorkingData(); }
};

TEST(Voq73DataWorking, AFreshRunHoldsClearedItemsAndEmptyQueues) {
  auto fresh = std::make_unique<Fresh>();
  WorkingData* w = fresh->w;
  expect_cleared(w->LOC);
  EXPECT_TRUE(all_bytes(w->RPT, ' '));
  EXPECT_TRUE(all_bytes(w->VLRNET, ' '));
  EXPECT_TRUE(all_bytes(w->LINMNT1, ' '));
  EXPECT_TRUE(all_bytes(w->LINMNT2, ' '));
  EXPECT_TRUE(all_bytes(w->EML.ADJUNTO, ' '));
  EXPECT_TRUE(w->EML.REMITENTE.view().empty());
  EXPECT_TRUE(w->EML.ASUNTO.view().empty());
  EXPECT_TRUE(all_bytes(w->EML.DESTINOS, '\0'));
  EXPECT_EQ(w->EML.AUTO, 0);
  EXPECT_TRUE(all_bytes(w->DTO, '\0'));
  EXPECT_TRUE(all_bytes(w->RUN, '\0'));
  EXPECT_TRUE(all_bytes(w->QCIG.record(), '\0'));
  EXPECT_TRUE(all_bytes(w->QMCH.record().FECHA_MDF, ' '));
  EXPECT_TRUE(all_bytes(w->QMCH.record().COMPANIA, '\0'));
  EXPECT_EQ(double{w->QMCH.VALOR}, 0.0);
  EXPECT_TRUE(all_bytes(w->QMCH.FECHACTABLE, '\0'));
  EXPECT_EQ(w->QMCH.N_CUOTA, 0);
  EXPECT_TRUE(all_bytes(w->PREVIEW.record(), ' '));
  // The counts are unsigned and cannot cancel out, so a zero sum means that every one of these
  // queues is empty.
  EXPECT_EQ(w->QCIG.count() + w->QMCH.count() + w->QMCH1.count() + w->QMCH2.count() +
                w->QFCT.count() + w->QUEEMAIL.count() + w->PREVIEW.count(),
            0u);
}

TEST(Voq73DataWorking, RecordBracesClearEveryField) {
  auto w = std::make_unique<WorkingData>();
  // Garbage goes in first, because a new WorkingData is already clear and the assignments below
  // would otherwise prove nothing. The cast to void* states that overwriting the object's bytes is
  // intended.
  std::memset(static_cast<void*>(&w->LOC), 'x', sizeof w->LOC);
  std::memset(static_cast<void*>(&w->RUN), 0x7F, sizeof w->RUN);
  std::memset(static_cast<void*>(&w->QMCH1.record()), 'x', sizeof(voq73::QMCH1Record));
  w->LOC = voq73::LOCGroup{};
  w->RUN = voq73::RUNCounters{};
  w->QMCH1.clear();
  expect_cleared(w->LOC);
  EXPECT_TRUE(all_bytes(w->RUN, '\0'));
  EXPECT_TRUE(w->QMCH1.CUENTA.view().empty());
  EXPECT_TRUE(w->QMCH1.NOMCUENTA.view().empty());
  EXPECT_EQ(double{w->QMCH1.VALOR}, 0.0);
  EXPECT_EQ(double{w->QMCH1.PORCENTAJE}, 0.0);
}

TEST(Voq73DataWorking, SupplierNameKeepsItsFirst120) {
  auto w = std::make_unique<WorkingData>();
  std::string name(150, 'A');
  // The letters cycle, so lost or shifted characters show up, which a run of equal letters would
  // hide. The last one kept, at index 119, is 'P' (119 % 26 = 15).
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('A' + i % 26);
  w->LOC.DSC_TERCERO = name;
  EXPECT_EQ(w->LOC.DSC_TERCERO.view(), name.substr(0, 120));
  // The field after it is untouched.
  EXPECT_TRUE(all_bytes(w->LOC.CUENTA[0], ' '));
}

TEST(Voq73DataWorking, PreviewNamesShareTheirBytes) {
  auto w = std::make_unique<WorkingData>();
  w->PREVIEW.PRINTPREVIEWIMAGE = "/tmp/run/page0001.wmf";
  EXPECT_EQ(w->PREVIEW.FILENAME.clip(), "/tmp/run/page0001.wmf");
  w->PREVIEW.add();
  w->PREVIEW.FILENAME = "/tmp/run/page0002.wmf";
  EXPECT_EQ(w->PREVIEW.PRINTPREVIEWIMAGE.clip(), "/tmp/run/page0002.wmf");
  w->PREVIEW.add();
  // get(1) replaces page0002 in the buffer with the first entry, whichever of the two names it was
  // written under.
  ASSERT_EQ(w->PREVIEW.get(1), text::kQueueOk);
  EXPECT_EQ(w->PREVIEW.PRINTPREVIEWIMAGE.clip(), "/tmp/run/page0001.wmf");
}

// The report's pages enter the queue one by one; the queue keeps them as one
// stretch of its page list and gives each name back blank-padded.
TEST(Voq73DataWorking, PreviewQueueKeepsNumberedPagesWithoutANameEach) {
  auto w = std::make_unique<WorkingData>();
  for (std::size_t n = 1; n <= 20000; ++n) {
    w->PREVIEW.clear();
    w->PREVIEW.FILENAME = text::PageFiles::page_name("/tmp/voq73-paginas-x", n);
    w->PREVIEW.add();
  }
  // clear() resets the buffer only: the 20000 entries stay, and the count below reaches 20001.
  w->PREVIEW.clear();
  w->PREVIEW.FILENAME = "/tmp/otra.wmf";
  w->PREVIEW.add();
  ASSERT_EQ(w->PREVIEW.count(), 20001u);
  // The numbered pages 1 to 20000 form one stretch. The last name does not follow their pattern
  // and starts a second.
  EXPECT_EQ(w->PREVIEW.names().stretches(), 2u);
  ASSERT_EQ(w->PREVIEW.get(12345), text::kQueueOk);
  // The expected name passes through a Text<256> as well, so its padding is compared along with
  // it.
  EXPECT_EQ(w->PREVIEW.FILENAME.view(),
            text::Text<256>("/tmp/voq73-paginas-x/pagina-12345.wmf").view());
  EXPECT_EQ(w->PREVIEW.entry(20001).FILENAME.clip(), "/tmp/otra.wmf");
  EXPECT_EQ(w->PREVIEW.get(20002), text::kQueueNotFound);
  w->PREVIEW.free();
  EXPECT_EQ(w->PREVIEW.count(), 0u);
}

TEST(Voq73DataWorking, QmchDateTimeGroupsOverlayTheirTexts) {
  auto w = std::make_unique<WorkingData>();
  auto& q = w->QMCH;
  const text::Date date{5, 3, 2021};
  const text::Time time{25, 30, 15, 10};

  q.FECHA_MDF_GROUP.FECHA_MDF_DATE = date;
  q.FECHA_MDF_GROUP.FECHA_MDF_TIME = time;
  // Day 5, month 3, then 2021 = 0x07E5 with its low byte first (E5 07), then the time from
  // hundredths to hours: 25, 30, 15 and 10 are 19, 1E, 0F and 0A in hex.
  EXPECT_EQ(std::memcmp(q.FECHA_MDF.bytes, "\x05\x03\xE5\x07\x19\x1E\x0F\x0A", 8), 0);
  // Now the other way round: the text is written and the group read. Byte 1 is the day, byte 2 the
  // month and byte 8 the hours.
  q.FECHA_MDF = "\x01\x02\x03\x04\x05\x06\x07\x08";
  EXPECT_EQ(q.FECHA_MDF_GROUP.FECHA_MDF_DATE.day, 1);
  EXPECT_EQ(q.FECHA_MDF_GROUP.FECHA_MDF_DATE.month, 2);
  EXPECT_EQ(q.FECHA_MDF_GROUP.FECHA_MDF_TIME.hours, 8);

  q.FCH_PRG_GROUP.FCH_PRG_DATE = date;
  // Only the date was set, so only its four bytes are compared.
  EXPECT_EQ(std::memcmp(q.FCH_PRG.bytes, "\x05\x03\xE5\x07", 4), 0);
  q.FCH_PRG = "\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10";
  EXPECT_EQ(q.FCH_PRG_GROUP.FCH_PRG_DATE.day, 9);
  EXPECT_EQ(q.FCH_PRG_GROUP.FCH_PRG_TIME.hundredths, 0x0D);
  // The neighbours keep their cleared content.
  EXPECT_TRUE(q.USUARIO.view().empty());
  EXPECT_TRUE(q.PROGRAMA.view().empty());
  EXPECT_TRUE(q.LOTE_SUMINISTRO.view().empty());
  EXPECT_TRUE(q.REMISION.view().empty());
}

TEST(Voq73DataWorking, MailQueueKeepsVoucherOrder) {
  auto w = std::make_unique<WorkingData>();
  for (int nro : {3, 1, 2}) {
    w->QUEEMAIL.clear();
    w->QUEEMAIL.NRO = nro;
    w->QUEEMAIL.COMPROBANTE = "CE-" + std::to_string(nro);
    // Entries are placed by NRO and not by arrival: added as 3, 1, 2, they are read back as 1, 2,
    // 3.
    w->QUEEMAIL.add_by(&voq73::QUEEMAILRecord::NRO);
  }
  ASSERT_EQ(w->QUEEMAIL.count(), 3u);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(w->QUEEMAIL.get(i), text::kQueueOk);
    EXPECT_EQ(w->QUEEMAIL.NRO, i);
    EXPECT_EQ(w->QUEEMAIL.COMPROBANTE.view(), "CE-" + std::to_string(i));
  }
}

// An entry comes back byte for byte as the buffer was when it was added,
// whatever the buffer held in between: a full 999-character address, an
// empty one, and an address cut at its zero.
TEST(Voq73DataWorking, MailQueueGivesBackEveryByteOfItsEntries) {
  struct Case {
    const char* why;
    std::string email;
    std::int32_t nro;
  };
  // The third address needs its length, 11, spelled out: 6 characters, the zero and 4 more. Built
  // from the bare literal, the string would end at the zero and the case would lose its point.
  const Case kCases[] = {
      {"the whole field", std::string(999, 'x'), 5},
      {"no address", "", 2},
      {"a zero ends the address", std::string("a@b.co\0tail", 11), 9},
      {"blanks as stored are kept", "ventas@estrella.co   ", 7},
  };
  auto w = std::make_unique<WorkingData>();
  auto& Q = w->QUEEMAIL;
  std::vector<voq73::QUEEMAILRecord> added;
  for (const Case& c : kCases) {
    Q.clear();
    Q.EMAIL = c.email;
    Q.NRO = c.nro;
    Q.IDTERCERO = std::string("T").append(std::to_string(c.nro));
    Q.COMPROBANTE = std::string("CE-").append(std::to_string(c.nro));
    // A copy of the buffer just before it is stored, kept in the order of kCases and not in that
    // of the queue.
    added.push_back(Q.record());
    Q.add_by(&voq73::QUEEMAILRecord::NRO);
  }
  // A long address left in the buffer must not show through a shorter one.
  Q.EMAIL = std::string(999, 'z');
  const std::int32_t order[] = {2, 5, 7, 9};
  ASSERT_EQ(Q.count(), 4u);
  for (std::size_t n = 1; n <= 4; ++n) {
    const Case* c = nullptr;
    std::size_t at = 0;
    // Finds the case behind queue position n, and with it the index into added. For n = 3 the
    // number is 7, which is case 3.
    for (std::size_t i = 0; i < std::size(kCases); ++i)
      if (kCases[i].nro == order[n - 1]) c = &kCases[i], at = i;
    SCOPED_TRACE(c->why);
    ASSERT_EQ(Q.get(n), text::kQueueOk);
    EXPECT_EQ(std::memcmp(&Q.record(), &added[at], sizeof added[at]), 0);
    // An entry can be read in two ways, into the buffer with get() or as a value with entry(), and
    // both must give the same bytes.
    const voq73::QUEEMAILRecord e = Q.entry(n);
    EXPECT_EQ(std::memcmp(&e, &added[at], sizeof e), 0);
  }
  EXPECT_EQ(Q.get(5), text::kQueueNotFound);
  // The last successful get() loaded entry 4, number 9, which was added third. The failed get(5)
  // must leave it in place.
  EXPECT_EQ(std::memcmp(&Q.record(), &added[2], sizeof added[2]), 0) << "buffer unchanged";
}

}  // namespace
