// The encodings of a data file's text: named with --encoding, the file's
// bytes are turned into UTF-8 on the way out and back on the way in, with
// the limits counted in the file's bytes; a named encoding is strict.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "harness.h"

namespace {

const std::string header = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";

// One person, as UTF-8 and as each code page writes the same letters.
struct encoded {
	const char *name;
	std::string encoding;
	texts inthefile;  // the record's text, in the code page
	std::string csv;  // the row carnet-export writes, in UTF-8
};

const encoded encodeds[] = {
	{"UTF-8", "utf-8", {"\xc8\x98tefan", "\xc8\x9aurcanu", "Str. Mare", "Bac\xc4\x83u", "", "", "Rom\xc3\xa2nia"},
	 "\xc8\x98tefan,\xc8\x9aurcanu,Str. Mare,Bac\xc4\x83u,,,Rom\xc3\xa2nia,1,2\n"},
	// The console's code page has only the cedilla forms: Ş Ţ.
	{"CP852", "CP852", {"\xb8tefan", "\xddurcanu", "Str. Mare", "Bac\xc7u", "", "", "Rom\x83nia"},
	 "\xc5\x9etefan,\xc5\xa2urcanu,Str. Mare,Bac\xc4\x83u,,,Rom\xc3\xa2nia,1,2\n"},
	{"CP1250", "cp1250", {"\xaatefan", "\xdeurcanu", "Str. Mare", "Bac\xe3u", "", "", "Rom\xe2nia"},
	 "\xc5\x9etefan,\xc5\xa2urcanu,Str. Mare,Bac\xc4\x83u,,,Rom\xc3\xa2nia,1,2\n"},
	{"ISO-8859-2", "ISO-8859-2", {"\xaatefan", "\xdeurcanu", "Str. Mare", "Bac\xe3u", "", "", "Rom\xe2nia"},
	 "\xc5\x9etefan,\xc5\xa2urcanu,Str. Mare,Bac\xc4\x83u,,,Rom\xc3\xa2nia,1,2\n"},
	// The one with the comma below.
	{"ISO-8859-16", "iso-8859-16", {"\xaatefan", "\xdeurcanu", "Str. Mare", "Bac\xe3u", "", "", "Rom\xe2nia"},
	 "\xc8\x98tefan,\xc8\x9aurcanu,Str. Mare,Bac\xc4\x83u,,,Rom\xc3\xa2nia,1,2\n"},
};

void PrintTo(const encoded &e, std::ostream *os) { *os << e.name; }

class encoding_test : public testing::TestWithParam<encoded> {};

TEST_P(encoding_test, export_turns_the_file_into_utf8)
{
	const encoded &c = GetParam();
	scratch s;
	spit(s.data(), record(c.inthefile, 1, 2));
	outcome r = run(s, "", exporter({"--encoding=" + c.encoding}));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.out, header + c.csv);
	EXPECT_EQ(r.err, "");
}

TEST_P(encoding_test, import_turns_utf8_into_the_file_and_back)
{
	const encoded &c = GetParam();
	scratch s;
	outcome r = run(s, header + c.csv, importer({"--encoding=" + c.encoding}));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(slurp(s.data()), record(c.inthefile, 1, 2));
	outcome back = run(s, "", exporter({"--encoding=" + c.encoding}));
	EXPECT_EQ(back.out, header + c.csv);
}

TEST_P(encoding_test, an_edit_sees_utf8_and_saves_the_code_page)
{
	const encoded &c = GetParam();
	if (wine())
		GTEST_SKIP() << "the editor is sed";
	scratch s;
	spit(s.data(), record(c.inthefile, 1, 2));
	options o = editor("sed -i s/Mare/Mic/", {"--encoding=" + c.encoding});
	o.env.push_back("TMPDIR=" + s.dir);
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	texts after = c.inthefile;
	after[2] = "Str. Mic";
	EXPECT_EQ(slurp(s.data()), record(after, 1, 2));
}

INSTANTIATE_TEST_SUITE_P(encoding, encoding_test, testing::ValuesIn(encodeds),
			 [](const auto &p) { return casename(p.param.name); });

// Romanian writes Ș and Ş as one letter: a code page with only one of the
// forms stores the other as it, and one note says how many.
TEST(encoding, one_form_of_s_and_t_is_stored_as_the_other_with_a_note)
{
	const std::string comma = "\xc8\x98tefan,\xc8\x99u\xc8\x9b\xc8\x9bi", cedilla = "\xc5\x9etefan,\xc5\x9fu\xc5\xa3\xc5\xa3i";
	const std::string tocedilla = "4 letters with the comma below (\xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b) "
				      "written with the cedilla (\xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3), as ";
	const std::string tocomma = "4 letters with the cedilla (\xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3) written "
				    "with the comma below (\xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b), as ";
	struct swap {
		const char *page;
		std::string typed, note, stored;
	};
	for (const swap &c : {swap{"CP1250", comma, tocedilla, "\xaatefan,\xbau\xfe\xfei"},
			      swap{"ISO-8859-16", cedilla, tocomma, "\xaatefan,\xbau\xfe\xfei"}}) {
		scratch s;
		outcome r = run(s, header + c.typed + ",,,,,,1,2\n", importer({std::string("--encoding=") + c.page}));
		EXPECT_TRUE(r.exited(0)) << r.err;
		EXPECT_EQ(r.err, "carnet-import: standard input: " + c.note + c.page + " has them\n");
		size_t comma_at = c.stored.find(',');
		EXPECT_EQ(slurp(s.data()), record({c.stored.substr(0, comma_at), c.stored.substr(comma_at + 1), "",
						   "", "", "", ""}, 1, 2)) << c.page;
		if (wine())
			continue;
		// carnet-edit's save says the same.
		scratch e;
		spit(e.data(), record({"Ion", "", "", "", "", "", ""}, 1, 2));
		options o = editor("sh -c 'printf \"" + c.typed + ",,,,,,3,4\\n\" >>\"$0\"'",
				   {std::string("--encoding=") + c.page});
		o.env.push_back("TMPDIR=" + e.dir);
		outcome w = run(e, "", o);
		EXPECT_TRUE(w.exited(0)) << w.err;
		EXPECT_EQ(w.err, "carnet-edit: baza.txt: " + c.note + c.page + " has them\n"
				 "carnet-edit: baza.txt: 0 corrected, 0 erased, 1 added\n") << c.page;
	}
}

// A field's limit counts the bytes it will have in the file: 19 letters
// of a 38-byte UTF-8 name are 19 bytes in CP1250, and fit.
TEST(encoding, the_limit_counts_the_code_pages_bytes)
{
	scratch s;
	std::string a19, a20;
	for (int i = 0; i < 19; i++)
		a19 += "\xc4\x83"; // ă
	a20 = a19 + "\xc4\x83";
	outcome r = run(s, header + "A," + a19 + ",,,,,,1,2\n", importer({"--encoding=CP1250"}));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.data()), record({"A", std::string(19, '\xe3'), "", "", "", "", ""}, 1, 2));
	outcome over = run(s, header + "A," + a20 + ",,,,,,1,2\n", importer({"--encoding=CP1250"}));
	EXPECT_TRUE(over.exited(1));
	EXPECT_EQ(over.err, "carnet-import: standard input:2: nume is 20 bytes long, more than the 19 bytes "
			    "it holds\n");
	outcome plain = run(s, header + "A," + a19 + ",,,,,,1,2\n", importer());
	EXPECT_TRUE(plain.exited(1));
	EXPECT_EQ(plain.err, "carnet-import: standard input:2: nume is 38 bytes (19 letters) long, more than "
			     "the 19 bytes it holds\n");
}

// What a code page cannot hold is refused with its line and field, and
// nothing is appended; a named UTF-8 is strict too.
struct lost {
	const char *name;
	std::string encoding, row, err;
};

const lost losts[] = {
	{"a letter CP852 has no form for", "CP852", "\xe2\x82\xac" "uro,B,,,,,,1,2\n",
	 "carnet-import: standard input:3: prenume: \"\xe2\x82\xac\" (U+20AC) has no form in CP852\n"},
	{"Cyrillic in ISO-8859-2", "ISO-8859-2", "A,\xd0\x96,,,,,,1,2\n",
	 "carnet-import: standard input:3: nume: \"\xd0\x96\" (U+0416) has no form in ISO-8859-2\n"},
	{"n with a tilde in CP1250", "CP1250", "A,Pe\xc3\xb1" "a,,,,,,1,2\n",
	 "carnet-import: standard input:3: nume: \"\xc3\xb1\" (U+00F1) has no form in CP1250\n"},
	{"a CSV saved in CP1250, read as UTF-8", "UTF-8", "A,Bac\xe3u,,,,,,1,2\n",
	 "carnet-import: standard input:3: nume holds bytes that are not UTF-8\n"},
	{"bytes that are not UTF-8, a code page named", "CP1250", "A,Bac\xe3u,,,,,,1,2\n",
	 "carnet-import: standard input:3: nume holds bytes that are not UTF-8\n"},
	{"a NUL byte of the input's own", "CP1250", std::string("A,B\0c,,,,,,1,2\n", 15),
	 "carnet-import: standard input:3: nume holds a NUL byte\n"},
	// Each field its own letter, and a quoted line break before them.
	{"two fields, two letters", "CP1250", "\"A\nB\",\xc3\xb1,\xce\xb1,,,,,1,2\n",
	 "carnet-import: standard input:3: nume: \"\xc3\xb1\" (U+00F1) has no form in CP1250\n"
	 "carnet-import: standard input:3: adresa: \"\xce\xb1\" (U+03B1) has no form in CP1250\n"},
	// The second row's letter is its own, not the first's.
	{"a letter on each of two rows", "CP1250", "Pe\xc3\xb1" "a,B,,,,,,1,2\nA,\xce\xb1,,,,,,1,2\n",
	 "carnet-import: standard input:3: prenume: \"\xc3\xb1\" (U+00F1) has no form in CP1250\n"
	 "carnet-import: standard input:4: nume: \"\xce\xb1\" (U+03B1) has no form in CP1250\n"},
};

void PrintTo(const lost &r, std::ostream *os) { *os << r.name; }

class lost_test : public testing::TestWithParam<lost> {};

TEST_P(lost_test, names_the_line_and_field_and_appends_nothing)
{
	const lost &c = GetParam();
	scratch s;
	outcome r = run(s, header + "A,B,,,,,,1,2\n" + c.row, importer({"--encoding=" + c.encoding}));
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, c.err);
	EXPECT_FALSE(exists(s.data()) && !slurp(s.data()).empty());
}

INSTANTIATE_TEST_SUITE_P(encoding, lost_test, testing::ValuesIn(losts),
			 [](const auto &p) { return casename(p.param.name); });

// Bytes that are not text in the named encoding are an error naming the
// record and the field: in an export, and as a problem of --check.
TEST(encoding, bytes_that_are_not_text_in_the_encoding)
{
	scratch s;
	spit(s.data(), record({"A", "B", "", "", "", "", ""}, 0, 0) +
			       record({"Ana", "Pop\x81", "", "", "", "", ""}, 1, 2)); // 0x81: none in CP1250
	outcome r = run(s, "", exporter({"--encoding=CP1250"}));
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, "carnet-export: baza.txt: record 1 at offset 280: nume is not CP1250 text (byte 4 "
			 "of it is 0x81)\n");
	outcome k = run(s, "", exporter({"--check", "--encoding=CP1250"}));
	EXPECT_TRUE(k.exited(1));
	EXPECT_EQ(k.out, "baza.txt: record 1 at offset 280: nume is not CP1250 text (byte 4 of it is 0x81)\n"
			 "baza.txt: 2 records, 1 problem\n");
	outcome u = run(s, "", exporter({"--check", "--encoding=UTF-8"}));
	EXPECT_TRUE(u.exited(1));
	EXPECT_EQ(u.out, "baza.txt: record 1 at offset 280: nume is not UTF-8 text (byte 4 of it is 0x81)\n"
			 "baza.txt: 2 records, 1 problem\n");
}

TEST(encoding, an_edit_refuses_a_file_whose_text_is_not_in_the_encoding)
{
	scratch s;
	spit(s.data(), record({"Ana", "Pop\x81", "", "", "", "", ""}, 1, 2));
	options o = editor("true", {"--encoding=CP1250"});
	o.env.push_back("TMPDIR=" + s.dir);
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, "carnet-edit: baza.txt: record 0 at offset 0: nume is not CP1250 text (byte 4 of it "
			 "is 0x81); nothing changed\n");
	for (const auto &e : std::filesystem::directory_iterator(s.dir))
		EXPECT_NE(e.path().extension(), ".csv") << e.path();
}

TEST(encoding, an_unknown_name_is_exit_2)
{
	scratch s;
	for (const options &o : {exporter({"--encoding=KLINGON"}), importer({"--encoding=KLINGON"}),
				 editor("true", {"--encoding=KLINGON"})}) {
		outcome r = run(s, "", o);
		EXPECT_TRUE(r.exited(2)) << r.err;
		EXPECT_EQ(r.err.find("--encoding=KLINGON: not an encoding carnet knows"), r.err.find(": ") + 2)
			<< r.err;
	}
}

// Without --encoding, UTF-8 is assumed and no byte changes; text that is
// not UTF-8 gets one warning a run, naming the first of it, with a hint.
TEST(encoding, without_one_named_the_bytes_stay_with_a_warning)
{
	scratch s;
	std::string csv = header + "A,B,,,,,,1,2\n" + "A,Bac\xe3u,,,,,,1,2\n" + "\xaatefan,Bac\xe3u,,,,,,1,2\n";
	outcome r = run(s, csv, importer());
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.err, "carnet-import: standard input: 3 fields are not UTF-8, the first nume on line 3; "
			 "stored as they are, bytes unchanged (a CSV saved in an older code page is read as its "
			 "own, named as --csv-encoding=CP1250 does)\n");
	EXPECT_EQ(slurp(s.data()), record({"A", "B", "", "", "", "", ""}, 1, 2) +
					   record({"A", "Bac\xe3u", "", "", "", "", ""}, 1, 2) +
					   record({"\xaatefan", "Bac\xe3u", "", "", "", "", ""}, 1, 2));
	outcome e = run(s, "", exporter());
	EXPECT_EQ(e.out, csv);
	EXPECT_EQ(e.err, "carnet-export: baza.txt: 3 fields are not UTF-8, the first nume of record 1; "
			 "written as they are, bytes unchanged (for a file from an older Windows program, name "
			 "its code page: --encoding=CP852 or --encoding=CP1250)\n");
}

// An editor may take a whole text for another encoding for one byte: the
// edit says so before it opens, and on saving, a row that changed must be
// UTF-8, while a row the file held as it is stays as it was.
TEST(encoding, an_edit_warns_and_refuses_a_changed_row_that_is_not_utf8)
{
	if (wine())
		GTEST_SKIP() << "the editors are shell scripts";
	scratch s;
	std::string old = record({"Ana", "Bac\xe3u", "", "", "", "", ""}, 1, 2) +
			  record({"Ion", "Pop", "", "", "", "", ""}, 3, 4);
	spit(s.data(), old);
	// The editor writes a byte 0xf6 of CP1250 (ö) into Ion's row.
	std::string ed = s.dir + "/ed";
	spit(ed, "#!/bin/sh\nsed -i 's/Pop/P\xf6p/' \"$1\"\n");
	chmod(ed.c_str(), 0755);
	options o = editor(ed, {});
	o.env.push_back("TMPDIR=" + s.dir);
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(1));
	std::string warning = "carnet-edit: baza.txt: 1 record holds text that is not UTF-8, the first record "
			      "0 (nume); your editor may misread the whole text for it: if the file is in an older "
			      "code page, name it, as with --encoding=CP852 or --encoding=CP1250\n";
	EXPECT_EQ(r.err.substr(0, warning.size()), warning);
	EXPECT_NE(r.err.find(":3: nume is not UTF-8 text, as a changed row must be\n"), std::string::npos)
		<< r.err;
	EXPECT_EQ(slurp(s.data()), old);
	// The row the file held as it is may stay as it is.
	options ok = editor("sed -i s/Ion/Ioan/", {});
	ok.env.push_back("TMPDIR=" + s.dir);
	outcome saved = run(s, "", ok);
	EXPECT_TRUE(saved.exited(0)) << saved.err;
	EXPECT_EQ(saved.err, warning + "carnet-edit: baza.txt: 1 corrected, 0 erased, 0 added\n");
	EXPECT_EQ(slurp(s.data()), old.substr(0, 280) + record({"Ioan", "Pop", "", "", "", "", ""}, 3, 4));
}

// A line longer than its field is cut at the field's bytes, inside a
// letter if need be: that field is UTF-8, and no code page fits it.  The
// warnings say so, where they would name a code page for any other.
TEST(encoding, a_long_utf8_line_cut_at_its_fields_bytes_is_told_as_such)
{
	if (wine())
		GTEST_SKIP() << "the editor is a shell command";
	std::string cut; // 49 bytes: 24 letters Ș and the first byte of a 25th
	for (int i = 0; i < 24; i++)
		cut += "\xc8\x98";
	cut += "\xc8";
	scratch s;
	spit(s.data(), record({"Ion", "Pop", "", "", "", "", ""}, 1, 2) + record({cut, "", "", "", "", "", ""}, 3, 4));
	outcome x = run(s, "", exporter());
	EXPECT_TRUE(x.exited(0)) << x.err;
	EXPECT_EQ(x.err, "carnet-export: baza.txt: 1 field is not UTF-8, the first prenume of record 1, a long "
			 "UTF-8 line cut at its field's bytes; written as it is, bytes unchanged\n");
	options o = editor("true", {});
	o.env.push_back("TMPDIR=" + s.dir);
	outcome e = run(s, "", o);
	EXPECT_TRUE(e.exited(0)) << e.err;
	EXPECT_EQ(e.err, "carnet-edit: baza.txt: 1 record holds text that is not UTF-8, the first record 1 "
			 "(prenume, a long UTF-8 line cut at its field's bytes); your editor may misread the "
			 "whole text for it\ncarnet-edit: no changes (the editor returned at once: one that runs "
			 "in the background must be told to wait, as with code --wait, gedit -s or subl -w)\n");
}

// carnet-edit judges the register as carnet-import does, by the Romanian
// letters of its newest thousands of fields, not by its newest field
// alone: three UTF-8 fields outweigh a newer one of a code page, so a row
// of UTF-8 letters may be added, and that record stays as it was.
TEST(encoding, an_edit_judges_the_register_by_its_newest_fields)
{
	if (wine())
		GTEST_SKIP() << "the editor is a shell command";
	scratch s;
	std::string old = record({"Ana", "Bac\xc4\x83u", "Bac\xc4\x83u", "Bac\xc4\x83u", "", "", ""}, 1, 2) +
			  record({"Ion", "Bac\xe3u", "", "", "", "", ""}, 3, 4);
	spit(s.data(), old);
	options o = editor("printf 'Dan,Br\\304\\203ila,,,,,,5,6\\n' >>", {});
	o.env.push_back("TMPDIR=" + s.dir);
	outcome r = run(s, "", o);
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(slurp(s.data()), old + record({"Dan", "Br\xc4\x83ila", "", "", "", "", ""}, 5, 6));
}

} // namespace

namespace {

// A spreadsheet's byte-order mark is the CSV's, under --encoding as
// without: taken off whole, also when a pipe brings it a byte a read.
TEST(encoding, a_byte_order_mark_is_the_csvs_however_it_is_read)
{
	if (wine())
		GTEST_SKIP() << "the writer is a shell pipeline";
	const std::string row = "\\304\\203,B,C,D,E,F,G,7,8\\n"; // ă
	for (const char *writes : {"printf '\\357\\273\\277%s%s'", "printf '\\357'; sleep 0.3; printf '\\273'; "
								  "sleep 0.3; printf '\\277%s%s'"}) {
		scratch s;
		std::string w = writes;
		std::string cmd = "{ " + w.replace(w.find("%s%s"), 4, "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\\n" + row) +
				  "; } | " IMPORT_BIN " --encoding=CP1250";
		options o;
		o.prog = "/bin/sh";
		o.args = {"-c", cmd};
		outcome r = run(s, "", o);
		EXPECT_TRUE(r.exited(0)) << writes << ": " << r.err;
		EXPECT_EQ(slurp(s.data()), record({"\xe3", "B", "C", "D", "E", "F", "G"}, 7, 8)) << writes;
	}
}

// A code page that gives two bytes one letter (iconv's CP1046) cannot
// bring back the bytes it read: an edit would rewrite records no one
// touched.
TEST(encoding, a_code_page_with_two_bytes_for_one_letter_is_refused)
{
	if (wine())
		GTEST_SKIP() << "iconv's code page";
	scratch s;
	outcome r = run(s, "", exporter({"--encoding=CP1046"}));
	EXPECT_TRUE(r.exited(2)) << r.err;
	EXPECT_NE(r.err.find("--encoding=CP1046: not an encoding carnet knows"), std::string::npos) << r.err;
}

} // namespace

namespace {

// Every name of the built-in encodings, as any system reads it: the same
// table, strict, whatever the system's own converter would say.
TEST(encoding, every_name_of_the_built_in_tables_is_the_same_on_every_system)
{
	struct named {
		std::vector<const char *> names;
		std::string bytes; // in the file
		std::string utf8;  // as they read
	};
	const std::string cedilla = "\xc4\x83\xc5\x9e", comma = "\xc4\x83\xc8\x98"; // ăŞ, ăȘ
	const named tables[] = {
		{{"UTF-8", "utf8", "Utf_8", "CP65001", "cp65001"}, comma, comma}, // 65001: Windows' number
		{{"CP1250", "cp1250", "WINDOWS-1250", "windows_1250", "1250"}, "\xe3\xaa", cedilla},
		{{"CP852", "IBM852", "ibm-852", "852"}, "\xc7\xb8", cedilla},
		{{"ISO-8859-2", "ISO8859-2", "ISO_8859-2", "iso88592", "LATIN2", "latin-2", "L2"}, "\xe3\xaa",
		 cedilla},
		{{"ISO-8859-16", "ISO8859-16", "LATIN10", "l10"}, "\xe3\xaa", comma},
	};
	for (const named &t : tables) {
		scratch s;
		spit(s.data(), record({"Ion", t.bytes, "", "", "", "", ""}, 1, 2));
		for (const char *name : t.names) {
			outcome r = run(s, "", exporter({std::string("--encoding=") + name}));
			EXPECT_TRUE(r.exited(0)) << name << ": " << r.err;
			EXPECT_EQ(r.out, header + "Ion," + t.utf8 + ",,,,,,1,2\n") << name;
		}
	}
	// The five bytes CP1250 leaves undefined are refused by every name of it.
	scratch s;
	spit(s.data(), record({"Ion", "\x81", "", "", "", "", ""}, 1, 2));
	for (const char *name : {"CP1250", "WINDOWS-1250", "1250"}) {
		outcome r = run(s, "", exporter({std::string("--encoding=") + name}));
		EXPECT_TRUE(r.exited(1)) << name << ": " << r.err;
	}
	for (const char *name : {"", "KLINGON", "UTF-9"}) {
		outcome r = run(s, "", exporter({std::string("--encoding=") + name}));
		EXPECT_TRUE(r.exited(2)) << "\"" << name << "\": " << r.err;
	}
}

} // namespace

namespace {

// A register keeps one encoding: text in another is refused, exit 1,
// nothing stored, by every program that writes it (carnet aside, whose
// bytes are the format's rule).
const std::string cp1250reg = record({"Ion", "Bac\xe3u", "", "", "", "", ""}, 1, 2);
const std::string utf8reg = record({"Ion", "Bac\xc4\x83u", "", "", "", "", ""}, 1, 2);

struct mixing {
	const char *name;
	std::string reg;                // baza.txt before
	std::vector<std::string> args;  // carnet-import's
	std::string row;                // after the header
	int status;
	std::string err;                // what it says, the program's name aside
};

const mixing mixings[] = {
	{"UTF-8 letters into a CP1250 register", cp1250reg, {}, "Ana,Bac\xc4\x83u,,,,,,3,4\n", 1,
	 ": baza.txt: its text is not UTF-8 (record 0, nume), and line 2's nume is: a register keeps "
	 "one encoding; name the register's code page, as --encoding=CP1250 or --encoding=CP852 does; "
	 "nothing was imported\n"},
	{"UTF-8 named, into a CP1250 register", cp1250reg, {"--encoding=UTF-8"}, "Ana,Bac\xc4\x83u,,,,,,3,4\n", 1,
	 ": baza.txt: its text is not UTF-8 (record 0, nume), and line 2's nume is: a register keeps "
	 "one encoding; name the register's code page, as --encoding=CP1250 or --encoding=CP852 does; "
	 "nothing was imported\n"},
	{"CP1250 named, into a UTF-8 register", utf8reg, {"--encoding=CP1250"}, "Ana,Bac\xc4\x83u,,,,,,3,4\n", 1,
	 ": baza.txt: its text is UTF-8 (record 0, nume), not CP1250: a register keeps one encoding; "
	 "leave --encoding out, or name UTF-8; nothing was imported\n"},
	{"CP1250 bytes into a UTF-8 register", utf8reg, {}, "Ana,Bac\xe3u,,,,,,3,4\n", 1,
	 ": standard input: line 2's nume is not UTF-8, and baza.txt's text is UTF-8 (record 0, nume): a "
	 "register keeps one encoding; name the CSV's own code page, as --csv-encoding=CP1250 does; "
	 "nothing was imported\n"},
	{"ASCII into a UTF-8 register, CP1250 named", utf8reg, {"--encoding=CP1250"}, "Ana,Bacau,,,,,,3,4\n",
	 0, ""},
	{"CP1250 into its own register", cp1250reg, {"--encoding=CP1250"}, "Ana,Bac\xc4\x83u,,,,,,3,4\n", 0,
	 ""},
	{"UTF-8 into its own register", utf8reg, {}, "Ana,Bac\xc4\x83u,,,,,,3,4\n", 0, ""},
};

void PrintTo(const mixing &m, std::ostream *os) { *os << m.name; }

class mixing_test : public testing::TestWithParam<mixing> {};

TEST_P(mixing_test, import_keeps_the_register_one_encoding)
{
	const mixing &c = GetParam();
	scratch s;
	spit(s.data(), c.reg);
	outcome r = run(s, header + c.row, importer(c.args));
	EXPECT_TRUE(r.exited(c.status)) << r.err;
	EXPECT_EQ(r.err, c.err.empty() ? "" : "carnet-import" + c.err);
	if (c.status != 0)
		EXPECT_EQ(slurp(s.data()), c.reg);
	else
		EXPECT_EQ(slurp(s.data()).size(), 560u);
}

INSTANTIATE_TEST_SUITE_P(encoding, mixing_test, testing::ValuesIn(mixings),
			 [](const auto &p) { return casename(p.param.name); });

// carnet-add judges the register before its first prompt: nothing is
// asked that would be refused once typed.
TEST(encoding, carnet_add_refuses_another_encoding_before_asking)
{
	if (wine())
		GTEST_SKIP() << "a pseudo-terminal is not a Windows console";
	struct asked {
		std::string reg;
		std::string option;
		std::string says;
	};
	for (const asked &c : {asked{cp1250reg, "",
				     "carnet-add: baza.txt: its text is not UTF-8 (record 0, nume): a register "
				     "keeps one encoding; name its code page, as --encoding=CP1250 or "
				     "--encoding=CP852 does; nothing was asked"},
			       asked{utf8reg, " --encoding=CP1250",
				     "carnet-add: baza.txt: its text is UTF-8 (record 0, nume), not CP1250: a "
				     "register keeps one encoding; leave --encoding out, or name UTF-8; nothing "
				     "was asked"}}) {
		scratch s;
		spit(s.data(), c.reg);
		int status;
		std::string shown = onterminal(s, "carnet-add" + c.option, &status);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
		EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
		EXPECT_EQ(shown.find("prenume"), std::string::npos) << "asked: " << shown;
		EXPECT_EQ(slurp(s.data()), c.reg);
	}
}

// carnet-edit: a code page named for a UTF-8 register opens nothing, and
// in a register of a code page a changed row may not bring UTF-8 letters.
TEST(encoding, carnet_edit_keeps_the_register_one_encoding)
{
	if (wine())
		GTEST_SKIP() << "the editors are shell scripts";
	{
		scratch s;
		spit(s.data(), utf8reg);
		options o = editor("sed -i 2d", {"--encoding=CP1250"});
		o.env.push_back("TMPDIR=" + s.dir);
		outcome r = run(s, "", o);
		EXPECT_TRUE(r.exited(1)) << r.err;
		EXPECT_EQ(r.err, "carnet-edit: baza.txt: its text is UTF-8 (record 0, nume), not CP1250: a "
				 "register keeps one encoding; leave --encoding out, or name UTF-8; nothing was "
				 "opened\n");
		EXPECT_EQ(slurp(s.data()), utf8reg);
	}
	{
		scratch s;
		std::string reg = cp1250reg + record({"Ana", "Pop", "", "", "", "", ""}, 3, 4);
		spit(s.data(), reg);
		// The row's field and the register's, which judged it, are named.
		options o = editor("sed -i s/Ana/An\xc4\x83/", {});
		o.env.push_back("TMPDIR=" + s.dir);
		outcome r = run(s, "", o);
		EXPECT_TRUE(r.exited(1)) << r.err;
		EXPECT_NE(r.err.find(":3: prenume holds UTF-8 letters, and baza.txt's text is not UTF-8 (record "
				     "0, nume): a register keeps one encoding; name its code page, as "
				     "--encoding=CP1250 does\n"),
			  std::string::npos) << r.err;
		EXPECT_EQ(slurp(s.data()), reg);
	}
}

} // namespace

namespace {

TEST(encoding, check_finds_a_register_of_two_encodings)
{
	scratch s;
	spit(s.data(), cp1250reg + utf8reg);
	outcome r = run(s, "", exporter({"--check"}));
	EXPECT_TRUE(r.exited(0)) << r.out;
	EXPECT_NE(r.out.find("baza.txt: note: 1 field is UTF-8 (the first record 1's nume) and 1 is not (the "
			     "first record 0's nume): a register keeps one encoding, and the programs that "
			     "write it refuse to add to the mix\n"),
		  std::string::npos) << r.out;
	EXPECT_NE(r.out.find("2 records, 0 problems\n"), std::string::npos) << r.out;
	// "Tîrgu" in UTF-8 holds only bytes CP1250 has: read as CP1250 it
	// is text, and only the note says what it looks like.
	scratch t;
	spit(t.data(), record({"T\xc3\xaergu", "", "", "", "", "", ""}, 1, 2));
	outcome c = run(t, "", exporter({"--check", "--encoding=CP1250"}));
	EXPECT_TRUE(c.exited(0)) << c.out;
	EXPECT_NE(c.out.find("record 0 at offset 0: note: prenume looks like UTF-8 stored in CP1250\n"),
		  std::string::npos) << c.out;
}

} // namespace

namespace {

// In a code page every letter is a byte, whatever its bytes would be in
// UTF-8: Š is 0x8A in CP1250, which UTF-8 would take for half a letter.
TEST(encoding, a_code_pages_letters_are_counted_as_its_bytes)
{
	scratch s;
	std::string name;
	for (int i = 0; i < 20; i++)
		name += "\xc5\xa0"; // Š
	outcome r = run(s, header + "A," + name + ",,,,,,1,2\n", importer({"--encoding=CP1250"}));
	EXPECT_TRUE(r.exited(1));
	EXPECT_EQ(r.err, "carnet-import: standard input:2: nume is 20 bytes long, more than the 19 bytes it "
			 "holds\n");
}

} // namespace

namespace {

// What Excel saves, imported as saved.
std::string utf16le(const std::string &utf8)
{
	std::string out = "\xff\xfe";
	for (size_t i = 0; i < utf8.size();) {
		unsigned char b = static_cast<unsigned char>(utf8[i]);
		uint32_t cp = b;
		size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
		if (len == 2)
			cp = (b & 0x1fu) << 6 | (utf8[i + 1] & 0x3fu);
		else if (len == 3)
			cp = (b & 0x0fu) << 12 | (utf8[i + 1] & 0x3fu) << 6 | (utf8[i + 2] & 0x3fu);
		i += len;
		out += static_cast<char>(cp & 0xff);
		out += static_cast<char>(cp >> 8);
	}
	return out;
}

TEST(encoding, excels_own_files_import_as_saved)
{
	const std::string stored = record({"\xc8\x98tefan", "\xc8\x9aurcanu", "Str. Mare", "", "", "Bac\xc4\x83u", ""},
					  1, 2);
	struct saved {
		const char *name;
		std::string csv;
		std::vector<std::string> args;
	};
	const saved files[] = {
		// "CSV (comma delimited)" on a Romanian Windows: CP1250, ';', CR LF,
		// and the comma-below letters as Excel's CP1250 has them, with the cedilla.
		{"CSV in CP1250 with sep=;",
		 "sep=;\r\nprenume;nume;adresa;sat;comuna;judet;tara;cod;v\r\n\xaatefan;\xdeurcanu;Str. Mare;;;Bac\xe3u;;1;2\r\n",
		 {"--csv-encoding=CP1250"}},
		{"Unicode Text: UTF-16 with tabs",
		 utf16le("prenume\tnume\tadresa\tsat\tcomuna\tjudet\ttara\tcod\tv\r\n\xc8\x98tefan\t\xc8\x9aurcanu\tStr. Mare"
			 "\t\t\tBac\xc4\x83u\t\t1\t2\r\n"),
		 {}},
		{"CSV UTF-8 with a byte-order mark and sep=;",
		 "\xef\xbb\xbfsep=;\nprenume;nume;adresa;sat;comuna;judet;tara;cod;v\n\xc8\x98tefan;\xc8\x9aurcanu;Str. Mare;;;"
		 "Bac\xc4\x83u;;1;2\n",
		 {}},
	};
	for (const saved &f : files) {
		scratch s;
		outcome r = run(s, f.csv, importer(f.args));
		EXPECT_TRUE(r.exited(0)) << f.name << ": " << r.err;
		EXPECT_EQ(slurp(s.data()), stored) << f.name;
	}
}

TEST(encoding, export_writes_the_csv_in_the_code_page_named)
{
	scratch s;
	spit(s.data(), record({"Ion", "Bac\xc4\x83u", "", "", "", "", ""}, 1, 2));
	outcome r = run(s, "", exporter({"--csv-encoding=CP1250", "--separator=;"}));
	EXPECT_TRUE(r.exited(0)) << r.err;
	EXPECT_EQ(r.out, "prenume;nume;adresa;sat;comuna;judet;tara;cod;v\nIon;Bac\xe3u;;;;;;1;2\n");
	// And back, into a folder of its own: the same record.
	scratch t;
	outcome i = run(t, r.out, importer({"--csv-encoding=CP1250"}));
	EXPECT_TRUE(i.exited(0)) << i.err;
	EXPECT_EQ(slurp(t.data()), slurp(s.data()));
}

// What the CSV's code page cannot write ends the writing at its record,
// with the record, the field and the letter, and the count of all that
// could not be written; the records before it are written whole, a
// numbered one's index too, and none after it.
TEST(encoding, export_names_the_field_and_letter_a_code_page_has_no_form_for)
{
	const std::string ion = record({"Ion", "Pop", "", "", "", "", ""}, 1, 2);
	const std::string pena = record({"Ion", "Pe\xc3\xb1" "a", "", "", "", "", ""}, 3, 4);
	const std::string two = record({"\xce\xb1", "", "Str. \xce\xb2\xce\xb3", "", "", "", ""}, 5, 6);
	const std::string bytes = record({"Ion", "", "", "", "Bac\xe3u", "", ""}, 7, 8);
	const std::string head = "prenume,nume,adresa,sat,comuna,judet,tara,cod,v\n";
	struct loss {
		const char *name;
		std::string data;
		std::vector<std::string> args;
		std::string out, err;
	};
	const loss cases[] = {
		{"a letter", ion + pena + ion, {}, head + "Ion,Pop,,,,,,1,2\n",
		 "carnet-export: baza.txt: record 1 at offset 280: nume: \"\xc3\xb1\" (U+00F1) has no form in CP1250; "
		 "nothing from that record on was written\n"},
		{"numbered: no index of a record not written", ion + pena + ion, {"--number"},
		 "nr," + head + "0,Ion,Pop,,,,,,1,2\n",
		 "carnet-export: baza.txt: record 1 at offset 280: nume: \"\xc3\xb1\" (U+00F1) has no form in CP1250; "
		 "nothing from that record on was written\n"},
		{"four letters in two records, counted", ion + two + ion + pena, {}, head + "Ion,Pop,,,,,,1,2\n",
		 "carnet-export: baza.txt: record 1 at offset 280: prenume: \"\xce\xb1\" (U+03B1) has no form in "
		 "CP1250, the first of 4 such in 2 records; nothing from that record on was written\n"},
		{"bytes that are not UTF-8", bytes, {}, head,
		 "carnet-export: baza.txt: record 0 at offset 0: comuna holds bytes that are not UTF-8 (name the "
		 "register's code page with --encoding); nothing from that record on was written\n"},
	};
	for (const loss &c : cases) {
		scratch s;
		spit(s.data(), c.data);
		std::vector<std::string> args = c.args;
		args.push_back("--csv-encoding=CP1250");
		outcome r = run(s, "", exporter(args));
		EXPECT_TRUE(r.exited(1)) << c.name;
		EXPECT_EQ(r.out, c.out) << c.name;
		EXPECT_EQ(r.err, c.err) << c.name;
	}
}

// Romanian's ș ț on the CSV's side: a page without the comma below
// writes them with the cedilla, one note giving their number and the
// first, and carnet-import reads that page's cedilla as the comma again
// (--keep-cedilla: as written); ISO-8859-16 has only the comma.  A
// register of comma-below letters comes back byte for byte; one with
// cedilla forms too comes back with the comma, and the note counts them.
TEST(encoding, the_csvs_code_page_writes_one_form_of_s_and_t_and_reads_it_back)
{
	const char *comma = "(\xc8\x98 \xc8\x99 \xc8\x9a \xc8\x9b)", *cedilla = "(\xc5\x9e \xc5\x9f \xc5\xa2 \xc5\xa3)";
	const std::string tocedilla = std::string("with the comma below ") + comma + " written with the cedilla " + cedilla;
	const std::string tocomma = std::string("with the cedilla ") + cedilla + " written with the comma below " + comma;
	const std::string readcomma = std::string("with the cedilla ") + cedilla + " stored with the comma below " + comma;
	const std::string commas = record({"Ion", "\xc8\x9aurcanu", "Bac\xc4\x83u", "", "", "", ""}, 1, 2) +
				   record({"\xc8\x98tefan", "\xc8\x99\xc8\x9b", "", "", "", "", ""}, 3, 4);
	const std::string cedillas = record({"\xc5\x9etefan", "\xc5\xa2urcanu", "", "", "", "", ""}, 5, 6);
	const std::string turned = record({"\xc8\x98tefan", "\xc8\x9aurcanu", "", "", "", "", ""}, 5, 6);
	const std::string cp1250reg = record({"\xaatefan", "\xdeurcanu", "", "", "", "", ""}, 5, 6);
	const std::string twolines = record({"Ion", "Pop", "Strada\nMorii 2", "", "Bac\xc4\x83u", "", ""}, 1, 2) +
				     record({"Ana", "Pop", "", "", "Bogd\xc4\x83ne\xc8\x99ti", "\xc8\x9a", ""}, 3, 4);
	const std::string iso16reg = record({"Ion", "", "", "", "", "Bac\xe3u", ""}, 1, 2) +
				     record({"Ana", "", "", "", "", "\xde" "ara", "\xaa"}, 3, 4);
	struct trip {
		const char *name;
		std::string data;
		std::vector<std::string> out, in; // the export's and the import's options
		std::string outnote, innote;
		std::string back;                 // the register the import writes
	};
	const trip trips[] = {
		{"comma below through CP1250, byte for byte", commas, {"--csv-encoding=CP1250"},
		 {"--csv-encoding=CP1250"},
		 "carnet-export: baza.txt: 4 letters " + tocedilla + ", as CP1250 has them (the first record 0's "
		 "nume); carnet-import --csv-encoding=CP1250 turns them back\n",
		 "carnet-import: standard input: 4 letters " + readcomma + ", which CP1250 has no form for, "
		 "the first in nume on line 2; --keep-cedilla keeps them as written\n", commas},
		{"the cedilla too comes back with the comma, counted", commas + cedillas, {"--csv-encoding=CP1250"},
		 {"--csv-encoding=CP1250"},
		 "carnet-export: baza.txt: 4 letters " + tocedilla + ", as CP1250 has them (the first record 0's "
		 "nume); carnet-import --csv-encoding=CP1250 turns them back\n",
		 "carnet-import: standard input: 6 letters " + readcomma + ", which CP1250 has no form for, "
		 "the first in nume on line 2; --keep-cedilla keeps them as written\n", commas + turned},
		{"CP852 alike", cedillas, {"--csv-encoding=CP852"}, {"--csv-encoding=CP852"}, "",
		 "carnet-import: standard input: 2 letters " + readcomma + ", which CP852 has no form for, "
		 "the first in prenume on line 2; --keep-cedilla keeps them as written\n", turned},
		{"ISO-8859-2 alike", turned, {"--csv-encoding=ISO-8859-2"}, {"--csv-encoding=ISO-8859-2"},
		 "carnet-export: baza.txt: 2 letters " + tocedilla + ", as ISO-8859-2 has them (the first record 0's "
		 "prenume); carnet-import --csv-encoding=ISO-8859-2 turns them back\n",
		 "carnet-import: standard input: 2 letters " + readcomma + ", which ISO-8859-2 has no form for, "
		 "the first in prenume on line 2; --keep-cedilla keeps them as written\n", turned},
		{"--keep-cedilla keeps them as written", cedillas, {"--csv-encoding=CP1250"},
		 {"--csv-encoding=CP1250", "--keep-cedilla"}, "", "", cedillas},
		{"ISO-8859-16 writes the comma", commas + cedillas, {"--csv-encoding=ISO-8859-16"},
		 {"--csv-encoding=ISO-8859-16"},
		 "carnet-export: baza.txt: 2 letters " + tocomma + ", as ISO-8859-16 has them (the first record 2's "
		 "prenume)\n", "", commas + turned},
		{"one letter, told as one", record({"\xc8\x98", "", "", "", "", "", ""}, 1, 2), {"--csv-encoding=CP1250"},
		 {"--csv-encoding=CP1250"},
		 "carnet-export: baza.txt: 1 letter " + tocedilla + ", as CP1250 has them (record 0's prenume); "
		 "carnet-import --csv-encoding=CP1250 turns it back\n",
		 "carnet-import: standard input: 1 letter " + readcomma + ", which CP1250 has no form for, "
		 "in prenume on line 2; --keep-cedilla keeps it as written\n",
		 record({"\xc8\x98", "", "", "", "", "", ""}, 1, 2)},
		// The first is named by its field and the line its row starts
		// on, past a row of two lines and letters that were not turned.
		{"the first told by its field and line", twolines, {"--csv-encoding=CP1250"}, {"--csv-encoding=CP1250"},
		 "carnet-export: baza.txt: 2 letters " + tocedilla + ", as CP1250 has them (the first record 1's "
		 "comuna); carnet-import --csv-encoding=CP1250 turns them back\n",
		 "carnet-import: standard input: 2 letters " + readcomma + ", which CP1250 has no form for, "
		 "the first in comuna on line 4; --keep-cedilla keeps them as written\n"
		 "carnet-import: standard input: note: 1 field holds a control character, the first adresa on line 2 "
		 "(0x0a), which a sheet saved in another character set may have written; the format takes any byte, "
		 "so it is not refused\n", twolines},
		{"into an ISO-8859-16 register, by its bytes", iso16reg,
		 {"--csv-encoding=CP1250", "--encoding=ISO-8859-16"}, {"--csv-encoding=CP1250", "--encoding=ISO-8859-16"},
		 "carnet-export: baza.txt: 2 letters " + tocedilla + ", as CP1250 has them (the first record 1's "
		 "judet); carnet-import --csv-encoding=CP1250 turns them back\n",
		 "carnet-import: standard input: 2 letters " + readcomma + ", which CP1250 has no form for, "
		 "the first in judet on line 3; --keep-cedilla keeps them as written\n", iso16reg},
		// A register of the cedilla keeps it: nothing is turned either way.
		{"a CP1250 register through a CP1250 CSV", cp1250reg, {"--csv-encoding=CP1250", "--encoding=CP1250"},
		 {"--csv-encoding=CP1250", "--encoding=CP1250"}, "", "", cp1250reg},
	};
	for (const trip &t : trips) {
		scratch s;
		spit(s.data(), t.data);
		outcome r = run(s, "", exporter(t.out));
		EXPECT_TRUE(r.exited(0)) << t.name << ": " << r.err;
		EXPECT_EQ(r.err, t.outnote) << t.name;
		scratch back;
		outcome i = run(back, r.out, importer(t.in));
		EXPECT_TRUE(i.exited(0)) << t.name << ": " << i.err;
		EXPECT_EQ(i.err, t.innote) << t.name;
		EXPECT_EQ(slurp(back.data()), t.back) << t.name;
	}
}

} // namespace

namespace {

// A register of an older code page, checked without naming it: ten notes,
// their number, and the code page its bytes read in as Romanian.
TEST(encoding, check_tells_ten_notes_and_the_code_page_that_fits)
{
	scratch s;
	std::string data;
	for (int i = 0; i < 1000; i++)
		data += record({"\xaatefan", "Bac\xe3u", "", "", "", "", "Rom\xe2nia"}, i, i);
	spit(s.data(), data);
	outcome r = run(s, "", exporter({"--check"}));
	EXPECT_TRUE(r.exited(0)) << r.out;
	EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 13) << r.out;
	EXPECT_NE(r.out.find("baza.txt: note: 2990 more fields are not UTF-8\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("baza.txt: note: 3000 of those 3000 bytes read as Romanian letters in CP1250 (and "
			     "in ISO-8859-2 and ISO-8859-16, which agree on them): name it, as "
			     "--encoding=CP1250 does\n"),
		  std::string::npos) << r.out;
	// Named wrongly, every field that is not text in it is told.
	spit(s.data(), record({"\x81", "\x83", "", "", "", "", ""}, 1, 2));
	outcome w = run(s, "", exporter({"--check", "--encoding=CP1250"}));
	EXPECT_TRUE(w.exited(1));
	EXPECT_EQ(w.out, "baza.txt: record 0 at offset 0: prenume is not CP1250 text (byte 1 of it is 0x81)\n"
			 "baza.txt: record 0 at offset 0: nume is not CP1250 text (byte 1 of it is 0x83)\n"
			 "baza.txt: 1 record, 2 problems\n");
}

} // namespace

namespace {

// Each NUL the reader meets is named as what it stands for, however many
// came before it: a letter the register's code page has no form for, a
// byte the CSV's code page leaves undefined, half a UTF-16 pair, or a NUL
// the input holds itself.  Each field's are its own, whatever is wrong
// with the field before.
std::string noform(int line, const char *field, const char *letter, const char *point, const char *page)
{
	return "carnet-import: standard input:" + std::to_string(line) + ": " + field + ": \"" + letter +
	       "\" (" + point + ") has no form in " + page + "\n";
}

const std::string n = "\xc3\xb1"; // ñ, which no Romanian code page has

std::string times(const std::string &s, int k)
{
	std::string out;
	while (k-- > 0)
		out += s;
	return out;
}

std::string utf16(const std::string &utf8)
{
	return utf16le(utf8).substr(2); // without its mark
}

struct named {
	const char *name;
	std::vector<std::string> args;
	std::string csv, err;
};

const named nameds[] = {
	// Five rows of three: the ninth and the tenth are told as the first.
	{"the ninth and tenth letters lost", {"--encoding=CP1250"},
	 header + times("Ni" + n + "o,Mu" + n + "oz,Strada,,,,Espa" + n + "a,1,2\n", 5),
	 [] {
		 std::string e;
		 for (int line = 2; line <= 4; line++)
			 for (const char *f : {"prenume", "nume", "tara"})
				 e += noform(line, f, n.c_str(), "U+00F1", "CP1250");
		 return e + noform(5, "prenume", n.c_str(), "U+00F1", "CP1250") +
			"carnet-import: standard input: 15 problems in all\n";
	 }()},
	// 99 in the seven fields of one row, and the hundredth on the next.
	{"the hundredth letter lost", {"--encoding=CP1250"},
	 header + times(n, 15) + "," + times(times(n, 14) + ",", 6) + "1,2\nA,Pe" + n + "a,,,,,,1,2\n",
	 noform(2, "prenume", n.c_str(), "U+00F1", "CP1250") + noform(2, "nume", n.c_str(), "U+00F1", "CP1250") +
		 noform(2, "adresa", n.c_str(), "U+00F1", "CP1250") + noform(2, "sat", n.c_str(), "U+00F1", "CP1250") +
		 noform(2, "comuna", n.c_str(), "U+00F1", "CP1250") +
		 noform(2, "judet", n.c_str(), "U+00F1", "CP1250") + noform(2, "tara", n.c_str(), "U+00F1", "CP1250") +
		 noform(3, "nume", n.c_str(), "U+00F1", "CP1250")},
	{"a NUL of the input's own, then a letter lost", {"--encoding=CP1250"},
	 header + std::string("A\0,Pe", 5) + n + "a,,,,,,1,2\n",
	 "carnet-import: standard input:2: prenume holds a NUL byte\n" +
		 noform(2, "nume", n.c_str(), "U+00F1", "CP1250")},
	{"a field too long with letters lost, then another letter lost", {"--encoding=CP1250"},
	 header + times("\xce\xb1", 50) + ",Pe" + n + "a,,,,,,1,2\n",
	 "carnet-import: standard input:2: prenume is 50 bytes long, more than the 49 bytes it holds\n" +
		 noform(2, "nume", n.c_str(), "U+00F1", "CP1250")},
	{"a byte CP1250 leaves undefined, in a CP1250 CSV", {"--csv-encoding=CP1250"},
	 header + "A,B\x98" "c,,,,,,1,2\n",
	 "carnet-import: standard input:2: nume holds the byte 0x98, which CP1250 leaves undefined\n"},
	{"and into a CP1250 register", {"--csv-encoding=CP1250", "--encoding=CP1250"},
	 header + "A,B\x98" "c,,,,,,1,2\n",
	 "carnet-import: standard input:2: nume holds the byte 0x98, which CP1250 leaves undefined\n"},
	// „ is CP1250's 0x84, which ISO-8859-2 has no form for.
	{"a NUL, an undefined byte and a letter lost, from one code page into another",
	 {"--csv-encoding=CP1250", "--encoding=ISO-8859-2"}, header + std::string("A\0,B\x98,C\x84,,,,,1,2\n", 17),
	 "carnet-import: standard input:2: prenume holds a NUL byte\n"
	 "carnet-import: standard input:2: nume holds the byte 0x98, which CP1250 leaves undefined\n" +
		 noform(2, "adresa", "\xe2\x80\x9e", "U+201E", "ISO-8859-2")},
	{"UTF-16: a high surrogate before a letter", {},
	 utf16le(header + "A,B") + "\x3d\xd8" + utf16("x,,,,,,1,2\n"),
	 "carnet-import: standard input:2: nume holds a UTF-16 surrogate without its pair (0xD83D)\n"},
	{"UTF-16: a low surrogate alone", {}, utf16le(header + "A,B") + std::string("\x00\xde", 2) + utf16(",,,,,,1,2\n"),
	 "carnet-import: standard input:2: nume holds a UTF-16 surrogate without its pair (0xDE00)\n"},
	{"UTF-16: a high surrogate where the file ends", {}, utf16le(header + "A,B,,,,,,1,2") + "\x3d\xd8",
	 "carnet-import: standard input:2: v is not a decimal integer from -2147483648 to 2147483647: "
	 "\"2\\x00\"\n"},
	{"UTF-16: a NUL of the file's own", {}, utf16le(header + "A,B") + std::string("\0\0", 2) + utf16(",,,,,,1,2\n"),
	 "carnet-import: standard input:2: nume holds a NUL byte\n"},
	{"UTF-16 into a CP1250 register: a surrogate alone, then a letter lost", {"--encoding=CP1250"},
	 utf16le(header + "A") + "\x3d\xd8" + utf16(",Pe\xc3\xb1" "a,,,,,,1,2\n"),
	 "carnet-import: standard input:2: prenume holds a UTF-16 surrogate without its pair (0xD83D)\n" +
		 noform(2, "nume", n.c_str(), "U+00F1", "CP1250")},
};

void PrintTo(const named &r, std::ostream *os) { *os << r.name; }

class named_test : public testing::TestWithParam<named> {};

TEST_P(named_test, each_nul_is_told_as_what_it_stands_for)
{
	const named &c = GetParam();
	scratch s;
	outcome r = run(s, c.csv, importer(c.args));
	EXPECT_TRUE(r.exited(1)) << r.err;
	EXPECT_EQ(r.err, c.err);
	EXPECT_FALSE(exists(s.data()) && !slurp(s.data()).empty());
}

INSTANTIATE_TEST_SUITE_P(encoding, named_test, testing::ValuesIn(nameds),
			 [](const auto &p) { return casename(p.param.name); });

} // namespace

namespace {

// A code page by its number is CP, WINDOWS- or IBM and 4 to 65535, or
// ISO-8859- and 1 to 16: digits, and nothing after them, on every system.
// CP0 to CP3 are Windows' stand-ins for the machine's own pages, which
// differ from one Windows to the next.  A page whose upper half holds
// ASCII would turn a letter into CSV's own comma or line end (ARMSCII-8's
// 0xAB is ',', ISIRI-3342's 0x8A a line feed), and is refused as CP1046
// is, whose two bytes for one letter would not come back.
TEST(encoding, a_code_page_is_its_number_and_nothing_more)
{
	const char *refused[] = {"CP1252abc", "CP852xyz", "CP1250;x", "CP4294967297", "CP4294968546",
				 "CP0", "CP1", "CP2", "CP3", "WINDOWS-3", "CP65536", "CP", "IBM", "CP-1251",
				 "ISO-8859-0", "ISO-8859-17", "ISO-8859-", "ARMSCII-8", "ISIRI-3342", "VISCII"};
	scratch s;
	for (const char *name : refused)
		for (const char *option : {"--encoding=", "--csv-encoding="})
			for (const options &o : {exporter({option + std::string(name)}),
						 importer({option + std::string(name)})}) {
				outcome r = run(s, "", o);
				EXPECT_TRUE(r.exited(2)) << option << name << ": " << r.err;
				EXPECT_NE(r.err.find(option + std::string(name) + ": not an encoding carnet knows"),
					  std::string::npos)
					<< r.err;
			}
	// The forms taken, and the letter each reads a byte as.
	const struct {
		const char *name;
		std::string byte, utf8;
	} taken[] = {
		{"CP1251", "\xc0", "\xd0\x90"},      // А
		{"windows-1252", "\xe9", "\xc3\xa9"}, // é
		{"IBM866", "\x80", "\xd0\x90"},       // А
		{"ISO-8859-5", "\xb0", "\xd0\x90"},   // А, Windows' page 28595
		{"CP65001", "\xc4\x83", "\xc4\x83"},  // ă
	};
	for (const auto &t : taken) {
		spit(s.data(), record({"Ion", t.byte, "", "", "", "", ""}, 1, 2));
		outcome r = run(s, "", exporter({std::string("--encoding=") + t.name}));
		EXPECT_TRUE(r.exited(0)) << t.name << ": " << r.err;
		EXPECT_EQ(r.out, header + "Ion," + t.utf8 + ",,,,,,1,2\n") << t.name;
	}
}

} // namespace
