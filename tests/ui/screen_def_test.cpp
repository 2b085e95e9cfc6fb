// Screen records: the run-length picture, the field list of damaged and
// sound records, and how each field kind shows and stores its value.
#include <cstring>

#include "screen_fixture.h"
#include "ui/video.h"

namespace kelm::ui::test {
namespace {

// A body header for a picture of w x h at (column, row), no fields.
Bytes Header(int column, int row, int w, int h, int fields = 0) {
  // Width and height are stored less one, so both must be at least 1: a 0 would wrap to 255. The
  // header is 16 bytes long, and the picture data follows it directly.
  return {1, uint8_t(column), uint8_t(row), uint8_t(w - 1), uint8_t(h - 1), uint8_t(fields), 0, 0,
          0, 0,              0,           0,              0,              0,              0, 0};
}
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using Decoding = ScreenTest;

TEST_F(Decoding, RunsAndLiteralsFillTheRow) {
  // 81h C4h then 8Eh C4h: one cell and a run of 14; 80h is a literal cell.
  Bytes body = Concat(Header(2, 1, 17, 1), {0x81, 0xC4, 0x8E, 0xC4, 0x80, 'a'});
  // The attributes follow the characters as a second run-length stream over the same cells: 91h is
  // a run of 17, one for each cell of the row.
  body = Concat(body, {0x91, 0x1E});
  ASSERT_TRUE(Load(body));
  // The literal is split because a is a hex digit: written as one, "\x80a" would be read as a
  // single, too large escape.
  EXPECT_EQ(Text(BackBuffer, 2, 1, 17), std::string(15, '\xC4') + "\x80" "a");
  EXPECT_EQ(Attr(BackBuffer, 2, 1), 0x1E);
  EXPECT_EQ(Attr(BackBuffer, 18, 1), 0x1E);
  EXPECT_EQ(Text(BackBuffer, 1, 1, 1), " ") << "cells outside the picture stay";
}

TEST_F(Decoding, PositionArgumentsOverrideTheStoredOne) {
  // Bytes below 80h stand for themselves, so o and k need no prefix; 82h 4Fh then gives both cells
  // the attribute 4Fh.
  const Bytes body = Concat(Header(2, 1, 2, 1), {'o', 'k', 0x82, 0x4F});
  ASSERT_TRUE(Load(body, 40, 20));
  EXPECT_EQ(Text(BackBuffer, 40, 20, 2), "ok");
  EXPECT_EQ(Attr(BackBuffer, 41, 20), 0x4F);
}

TEST_F(Decoding, PictureAtTheRightEdge) {
  // Stored at column 70 with w = 11 the eleventh column is dropped; w = 12 does not fit.
  const Bytes eleven = Concat(Header(70, 0, 11, 1), {0x8A, 'x', 'y', 0x8B, 0x70});
  ASSERT_TRUE(Load(eleven));
  EXPECT_EQ(Text(BackBuffer, 70, 0, 10), "xxxxxxxxxx");
  // Column 0 of row 1 follows column 79 of row 0 in a row-by-row buffer, so an unchecked eleventh
  // cell would appear here.
  EXPECT_EQ(Text(BackBuffer, 0, 1, 1), " ") << "the dropped cell does not wrap";
  EXPECT_EQ(Attr(BackBuffer, 79, 0), 0x70);

  const Bytes twelve = Concat(Header(70, 0, 12, 1), {0x8C, 'z', 0x8C, 0x70});
  EXPECT_FALSE(Load(twelve));
  // The x is left from the picture before: a picture that does not fit is refused before its first
  // cell is drawn.
  EXPECT_EQ(Text(BackBuffer, 70, 0, 1), "x") << "not drawn at all";
}

struct DamagedCase {
  const char* name;
  Bytes body;
  const char* drawn;   // the first two cells of row 0 afterwards
};

class DamagedPicture : public ScreenTest, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedPicture, IsDrawnAsFarAsItGoesAndLoadsNoField) {
  // Each body with a picture error fails to load, and even though its header announces one field,
  // none is read: the field list comes after the picture, and its start is unknown when the
  // picture cannot be decoded to the end.
  EXPECT_FALSE(Load(GetParam().body)) << GetParam().name;
  EXPECT_EQ(Text(BackBuffer, 0, 0, 2), GetParam().drawn);
  EXPECT_EQ(FieldTable[0].record.kind, 0) << "the field stays zero";
}

// In the first case a takes one cell of a row of 2, and the run of 3 no longer fits, so none of it
// is drawn. The third case shows both characters because they are decoded before the attributes.
// The fourth would need row 25, one below the last, and draws nothing.
INSTANTIATE_TEST_SUITE_P(
    Records, DamagedPicture,
    testing::Values(DamagedCase{"run crosses the row end", Concat(Header(0, 0, 2, 2, 1), {'a', 0x83, 'b'}), "a "},
                    DamagedCase{"data ends in a run", Concat(Header(0, 0, 2, 1, 1), {'a', 0x81}), "a "},
                    DamagedCase{"attributes missing", Concat(Header(0, 0, 2, 1, 1), {'a', 'b', 0x81}), "ab"},
                    DamagedCase{"picture below the screen", Concat(Header(0, 24, 1, 2, 1), {'a', 'b', 7, 7}), "  "},
                    DamagedCase{"body header only", Header(0, 0, 1, 1, 1), "  "}));

TEST_F(Decoding, FieldListIsCheckedAgainstTheBody) {
  BodyBuilder b;
  b.rows = {"    "};
  b.Field(Record(kOutputField, 0, 0, 2), NumVar(kNum0))
      .Field(Record(kOutputField, 79, 0, 2), NumVar(kNum0))            // off the screen
      .Field(Record(kOutputField, 0, 1, 2), {23, 99, 0, 0})             // no variable 99
      .Field(Record(kChoiceField, 0, 2, 4), NumVar(kNum1), {"a", "b"})
      .Field(Record(kMenuItemField, 0, 3, 4));
  ASSERT_TRUE(Load(b.Build()));
  // Refused fields keep their place as zeroed entries, so the count stays 5 and the sound fields
  // after them keep their index. Field 1 starts in column 79 with width 2 and would reach column
  // 80.
  EXPECT_EQ(FieldCount, 5);
  EXPECT_EQ(FieldTable[0].record.kind, kOutputField);
  EXPECT_EQ(FieldTable[1].record.kind, 0);
  EXPECT_EQ(FieldTable[1].code, nullptr);
  EXPECT_EQ(FieldTable[2].record.kind, 0);
  EXPECT_EQ(FieldTable[3].record.kind, kChoiceField);
  const char* texts[kMaxChoices];
  ASSERT_EQ(ChoiceTexts(FieldTable[3], texts), 2);
  EXPECT_STREQ(texts[1], "b");
  EXPECT_EQ(FieldTable[4].record.kind, kMenuItemField);
}

TEST_F(Decoding, TruncatedFieldListStopsWhereTheBodyEnds) {
  BodyBuilder b;
  b.rows = {"  "};
  b.Field(Record(kOutputField, 0, 0, 2), NumVar(kNum0)).Field(Record(kChoiceField, 0, 1, 2), NumVar(kNum0), {"x"});
  Bytes body = b.Build();
  body.resize(body.size() - 1);   // the empty text that ends the choices is gone
  // Unlike a damaged picture, a damaged field list does not fail the load: the picture and the
  // fields before the cut stay usable.
  ASSERT_TRUE(Load(body));
  EXPECT_EQ(FieldTable[0].record.kind, kOutputField);
  EXPECT_EQ(FieldTable[1].record.kind, 0);
  body.resize(body.size() - 6);   // the choice field's record is cut
  ASSERT_TRUE(Load(body));
  EXPECT_EQ(FieldTable[1].record.kind, 0);
}

TEST_F(Decoding, FieldCountNeverPassesTheTable) {
  BodyBuilder b;
  b.rows = {" "};
  b.field_count = 200;
  ASSERT_TRUE(Load(b.Build()));
  EXPECT_EQ(FieldCount, kMaxFields);
  // With 100 fields already counted and 200 announced by the body, the count must still end at the
  // table size. This goes to the decoder directly, so the draw target is set here.
  FieldCount = 100;
  SetDrawTarget(BackBuffer);
  // Both temporary bodies have the same bytes and live until the call has returned, so pointer and
  // length match and stay valid during the decoding.
  ASSERT_TRUE(DecodeScreenBody(b.Build().data(), uint32_t(b.Build().size()), -1, -1));
  EXPECT_EQ(FieldCount, kMaxFields);
}

// ---- Field values ------------------------------------------------------------------

struct ShowCase {
  const char* name;
  FieldRecord record;
  bool text_value;
  double number;
  const char* text;
  const char* shown;      // cells from the field's first cell
  double stored_number;   // what the variable holds afterwards
  const char* stored_text;
};

class FieldDisplay : public ScreenTest, public testing::WithParamInterface<ShowCase> {};

// Drawing a field can also change its variable, so each case checks both the cells and the value
// afterwards. The picture is a row of dots: a dot at the end of the expected text shows that the
// field did not write past its width.
TEST_P(FieldDisplay, ShowsAndStoresBack) {
  const ShowCase& c = GetParam();
  BodyBuilder b;
  b.rows = {std::string(30, '.')};
  std::vector<std::string> choices;
  // Only a choice field carries a list of texts in its record.
  if (c.record.kind == kChoiceField) choices = {"Red", "Green", "Blue"};
  b.Field(c.record, c.text_value ? StrVar(kStr0) : NumVar(kNum0), choices);
  ASSERT_TRUE(Load(b.Build()));
  // Both variables are filled, but the field is bound to one of them and only that one is checked.
  Num(kNum0) = c.number;
  std::strcpy(Str(kStr0), c.text);
  DrawFields(nullptr, false);
  EXPECT_EQ(Text(BackBuffer, c.record.column, c.record.row, int(std::strlen(c.shown))), c.shown) << c.name;
  if (c.text_value) EXPECT_STREQ(Str(kStr0), c.stored_text) << c.name;
  else EXPECT_EQ(Num(kNum0), c.stored_number) << c.name;
  EXPECT_TRUE(messages.empty());
}

constexpr uint16_t kRight = kFieldRightJustified;

// Output fields leave the variable alone: "abcdef" is shown as "abcd" and stays whole, while an
// input field stores the cut text. A number keeps its full value even when its display is rounded,
// as 2.25 shown as 2.3. Choices drop the fraction, so 2.9 is entry 2, Blue. Values out of range
// differ by kind: 7 in a list of three falls back to entry 0, but 9 in a group of four radio
// buttons becomes the last, 3.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FieldDisplay,
    testing::Values(
        ShowCase{"number left", Record(kOutputField, 2, 0, 5, 1, 0, 2), false, 3.14159, "", "3.14 .", 3.14159, ""},
        ShowCase{"number right", Record(kOutputField, 2, 0, 5, 1, kRight, 2), false, 3.14159, "", " 3.14.", 3.14159,
                 ""},
        ShowCase{"number too wide", Record(kOutputField, 2, 0, 5, 1, 0, 0), false, 123456, "", "*****.", 123456, ""},
        ShowCase{"negative number", Record(kOutputField, 0, 0, 6, 1, kRight, 1), false, -2.25, "", "  -2.3", -2.25, ""},
        ShowCase{"text cut", Record(kOutputField, 0, 0, 4), true, 0, "abcdef", "abcd.", 0, "abcdef"},
        ShowCase{"input text cut and stored", Record(kInputField, 0, 0, 4), true, 0, "abcdef", "abcd.", 0, "abcd"},
        ShowCase{"input right keeps the blanks", Record(kInputField, 0, 0, 5, 1, kRight), true, 0, "ab", "   ab.", 0,
                 "   ab"},
        ShowCase{"input number unchanged", Record(kInputField, 0, 0, 6, 1, 0, 1), false, 2.25, "", "2.3   .", 2.25, ""},
        ShowCase{"check box lower-case y", Record(kCheckBoxField, 0, 0, 3), true, 0, "yes", "[\xFB].", 0, "Y"},
        ShowCase{"check box other letter", Record(kCheckBoxField, 0, 0, 3), true, 0, "maybe", "[ ].", 0, "N"},
        ShowCase{"check box true", Record(kCheckBoxField, 0, 0, 3), true, 0, "true", "[\xFB]", 0, "Y"},
        ShowCase{"check box number", Record(kCheckBoxField, 0, 0, 3), false, -4, "", "[\xFB]", 1, ""},
        ShowCase{"check box zero", Record(kCheckBoxField, 0, 0, 3), false, 0, "", "[ ]", 0, ""},
        ShowCase{"choice beyond the list", Record(kChoiceField, 0, 0, 6), false, 7, "", "Red   .", 0, ""},
        ShowCase{"choice negative", Record(kChoiceField, 0, 0, 6), false, -1, "", "Red   ", 0, ""},
        ShowCase{"choice by index", Record(kChoiceField, 0, 0, 6, 1, kRight), false, 2.9, "", "  Blue", 2, ""},
        ShowCase{"choice by text", Record(kChoiceField, 0, 0, 6), true, 0, "gREEN", "Green ", 0, "Green"},
        ShowCase{"choice unknown text", Record(kChoiceField, 0, 0, 6), true, 0, "Pink", "Red   ", 0, "Red"},
        ShowCase{"radio beyond the buttons", Record(kRadioField, 0, 0, 5, 4), false, 9, "", "( )  .", 3, ""},
        ShowCase{"radio chosen", Record(kRadioField, 0, 0, 3, 2), false, 0, "", "(\x07)", 0, ""}));

TEST_F(ScreenTest, RadioGroupMarksOneButton) {
  BodyBuilder b;
  b.rows = {"      ", "      ", "      ", "      "};
  // The height of 4 is the number of buttons, one per row. The 9 is limited to 3, so the mark
  // appears in the fourth row and the first stays empty.
  b.Field(Record(kRadioField, 1, 0, 5, 4), NumVar(kNum0));
  ASSERT_TRUE(Load(b.Build()));
  Num(kNum0) = 9;
  DrawFields(nullptr, false);
  EXPECT_EQ(Text(BackBuffer, 1, 0, 5), "( )  ");
  EXPECT_EQ(Text(BackBuffer, 1, 3, 5), "(\x07)  ");
  EXPECT_EQ(Num(kNum0), 3);
}

TEST_F(ScreenTest, RadioGroupWithATextIsRefused) {
  BodyBuilder b;
  b.rows = {"...."};
  // A radio group needs a number. With a text variable the field is reported and passed over
  // instead of being drawn or stored.
  b.Field(Record(kRadioField, 0, 0, 4), StrVar(kStr0));
  ASSERT_TRUE(Load(b.Build()));
  std::strcpy(Str(kStr0), "x");
  DrawFields(nullptr, false);
  EXPECT_EQ(Text(BackBuffer, 0, 0, 4), "....") << "not redrawn";
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("radio"), std::string::npos) << messages[0];
  // The value was already pushed when its type turned out wrong. Left there, it would shift the
  // stack for whatever is evaluated next.
  EXPECT_EQ(core::GetStackDepths().types, 0) << "the text is taken off the stacks";
}

TEST_F(ScreenTest, HighlightSkipAndMenuItems) {
  BodyBuilder b;
  b.rows = {"Open Save", "         "};
  b.Field(Record(kMenuItemField, 0, 0, 4, 2, 0, 0, 0x70, 0x17))
      .Field(Record(kMenuItemField, 5, 0, 4, 1, 0, 0, 0x70, 0x17))
      .Field(Record(kOutputField, 0, 1, 3, 1, kFieldNoRefresh), NumVar(kNum0));
  ASSERT_TRUE(Load(b.Build()));
  Num(kNum0) = 5;
  // The first argument is the current field, drawn in its first color while the other items get
  // the second. The second argument leaves out the fields marked no-refresh; the later call with
  // false draws them too.
  DrawFields(&FieldTable[1], true);
  EXPECT_EQ(Attr(BackBuffer, 0, 0), 0x17);
  EXPECT_EQ(Attr(BackBuffer, 3, 1), 0x17) << "both rows of the item";
  EXPECT_EQ(Attr(BackBuffer, 5, 0), 0x70) << "the current item is highlighted";
  EXPECT_EQ(Text(BackBuffer, 0, 1, 3), "   ") << "a no-refresh field is skipped";
  DrawFields(nullptr, false);
  EXPECT_EQ(Text(BackBuffer, 0, 1, 3), "5  ");
  EXPECT_EQ(Attr(BackBuffer, 5, 0), 0x17);
}

TEST_F(ScreenTest, ClearFieldsEmptiesTheTable) {
  BodyBuilder b;
  b.rows = {"  "};
  b.Field(Record(kOutputField, 0, 0, 2), NumVar(kNum0));
  ASSERT_TRUE(Load(b.Build()));
  // Makes sure there is something to clear, or the checks below would pass on a table that was
  // empty from the start.
  ASSERT_NE(FieldTable[0].code, nullptr);
  ClearFields();
  EXPECT_EQ(FieldTable[0].code, nullptr);
  EXPECT_EQ(FieldTable[0].record.kind, 0);
  EXPECT_EQ(FieldCount, 1) << "callers reset the count";
}

TEST_F(ScreenTest, ShiftedFieldsLeavingTheScreenAreDropped) {
  BodyBuilder b;
  b.rows = {"  "};
  b.Field(Record(kOutputField, 0, 0, 2), NumVar(kNum0)).Field(Record(kOutputField, 70, 0, 5), NumVar(kNum0));
  ASSERT_TRUE(Load(b.Build()));
  // Moves every field 6 columns right and 2 rows down. The second field covers columns 70 to 74
  // and would reach 76 to 80, one past the edge, so its whole entry is zeroed rather than cut to
  // fit.
  ShiftFields(6, 2);
  EXPECT_EQ(FieldTable[0].record.column, 6);
  EXPECT_EQ(FieldTable[0].record.row, 2);
  EXPECT_EQ(FieldTable[1].record.kind, 0);
  EXPECT_EQ(FieldTable[1].code, nullptr);
}

}  // namespace
}  // namespace kelm::ui::test
