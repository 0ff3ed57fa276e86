// Routine names as reports give them, from either linker's decorated form. Pure text, so no
// back-end.
#include <gtest/gtest.h>

#include "sim/core/symbol_name.h"

namespace {

TEST(SymbolNameTest, BothCompilersDecorationsReadAsTheRoutinesName) {
  const struct {
    const char *symbol, *shown;
  } cases[] = {
      {"?CreateRecord@?A0xC92D679D@@YA_NXZ+0x4", "CreateRecord+0x4"},   // clang for Windows
      {"_ZN12_GLOBAL__N_112CreateRecordEv+0x1a", "CreateRecord+0x1a"},  // GCC, internal linkage
      {"_Z23ScriptCopyTrustedRecordPK19SCRIPT_TABLE_RECORDbRS_", "ScriptCopyTrustedRecord"},
      {"__ZN12_GLOBAL__N_1L19SELECTOR_ZERO_TABLEE", "SELECTOR_ZERO_TABLE"},  // IA-32: one more '_'
      {"_ZN18PORT_POLICY_RECORD10FixedWordsE", "FixedWords"},
      {"HookAnswerFalse+0x3", "HookAnswerFalse+0x3"},  // a C name stays as it is
      {"VaultUpdate.constprop.0", "VaultUpdate.constprop.0"},
      {"_Zap", "_Zap"},                    // not a mangled name this reads
      {"_ZN99TooLongE", "_ZN99TooLongE"},  // a length past the name's end
      {"", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.symbol);
    EXPECT_EQ(sim::UndecoratedSymbol(c.symbol), c.shown);
  }
  EXPECT_EQ(sim::RoutineOfSymbol("_ZN12_GLOBAL__N_112CreateRecordEv+0x1a"), "CreateRecord");
}

}  // namespace
