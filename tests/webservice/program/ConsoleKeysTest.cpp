// Keys decoded from the bytes a terminal sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program/ConsoleKeys.h"

namespace sorvik::ws {
namespace {

// The whole input is written into a pipe before any key is read, so it must fit the pipe's buffer.
// A pipe is not a terminal, and closing the write end first lets the reader see the end of input.
std::vector<KeyPress> Decode(const std::string& bytes, bool closeAfter = true) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (closeAfter) close(fds[1]);
  std::vector<KeyPress> keys;
  {
    ConsoleKeys reader(fds[0]);
    EXPECT_FALSE(reader.IsTerminal());
    // ReadKey(0) is called until it returns kNone, which ends the loop both at end of input and,
    // as the last test shows, while the input stays open.
    while (true) {
      const KeyPress k = reader.ReadKey(0);
      if (k.key == ConsoleKey::kNone) break;
      keys.push_back(k);
    }
    EXPECT_EQ(reader.Closed(), closeAfter);
  }
  close(fds[0]);
  if (!closeAfter) close(fds[1]);
  return keys;
}

TEST(ConsoleKeys, FunctionKeysInEachTerminalForm) {
  // Three forms decode to F1, and a lone escape or two in a row give a single kEscape. Sequences
  // that are none of the listed keys, such as "\x1b[20~", give a single kOther.
  const std::pair<std::string, ConsoleKey> cases[] = {
      {"\x1bOP", ConsoleKey::kF1},       {"\x1b[11~", ConsoleKey::kF1},    {"\x1b[[A", ConsoleKey::kF1},
      {"\x1b[19~", ConsoleKey::kF8},     {"\x1b[24~", ConsoleKey::kF12},   {"\x1b", ConsoleKey::kEscape},
      {"\x1b\x1b", ConsoleKey::kEscape}, {"\x1b[A", ConsoleKey::kOther},   {"\x1bOQ", ConsoleKey::kOther},
      {"\x1b[1;5P", ConsoleKey::kOther}, {"\x1b[20~", ConsoleKey::kOther}, {"\r", ConsoleKey::kEnter},
  };
  for (const auto& [bytes, key] : cases) {
    const auto keys = Decode(bytes);
    // The leading escape byte is left out of the failure message so that it is not sent to the
    // terminal.
    ASSERT_EQ(keys.size(), 1u) << bytes.substr(1);
    EXPECT_EQ(keys[0].key, key) << bytes.substr(1);
  }
}

TEST(ConsoleKeys, SequencesAndCharactersFollowEachOther) {
  const auto keys = Decode("a\x1b[19~b\x1bOP\r\n");
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].key, ConsoleKey::kCharacter);
  EXPECT_EQ(keys[0].character, 'a');
  EXPECT_EQ(keys[1].key, ConsoleKey::kF8);
  EXPECT_EQ(keys[2].character, 'b');
  EXPECT_EQ(keys[3].key, ConsoleKey::kF1);
  EXPECT_EQ(keys[4].key, ConsoleKey::kEnter);
  // The line feed after the carriage return stays an ordinary character; only "\r" is kEnter.
  EXPECT_EQ(keys[5].key, ConsoleKey::kCharacter);
  EXPECT_EQ(keys[5].character, '\n');
}

TEST(ConsoleKeys, ALoneEscapeIsTheEscapeKeyWhileTheInputStaysOpen) {
  const auto keys = Decode("\x1b", false);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, ConsoleKey::kEscape);
}

}  // namespace
}  // namespace sorvik::ws
