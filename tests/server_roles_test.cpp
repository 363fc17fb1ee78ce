// Another role of the database server must not be able to take over the
// program's statements with objects of its own: a schema named after the
// program's login that holds a table named like the catalogue (first on
// the default search path), or an operator for varchar = varchar in a public
// schema that anyone may write (the default before PostgreSQL 15). The
// program must read and write the real catalogue, and no forged object may
// run.
#include "catalogue_db.h"
#include "fixture.h"

#include <gtest/gtest.h>

namespace {

using testdb::kind;

const std::string prj = "PROJCS['Local grid',UNIT['m',1]]";

// A row of the real catalogue and a forged one that both hold the sets.
const std::string real_row =
    "INSERT INTO spatial_references VALUES (50, 'real', NULL, NULL, -10, -10, 1, -1, 1, -1, 1, "
    "'PROJCS[''Local grid'',UNIT[''m'',1]]');";

// What pelvorn_intruder does with CREATE on the database and on public.
std::string intrusion(const std::string &database)
{
    return "GRANT CREATE ON DATABASE " + database + " TO pelvorn_intruder;"
           "GRANT CREATE ON SCHEMA public TO PUBLIC;"
           "SET ROLE pelvorn_intruder;"
           "CREATE SCHEMA pelvorn_trusted;"
           "CREATE TABLE pelvorn_trusted.spatial_references (srid INTEGER, description "
           "VARCHAR(64), auth_name VARCHAR(255), auth_srid INTEGER, falsex DOUBLE PRECISION, "
           "falsey DOUBLE PRECISION, xyunits DOUBLE PRECISION, falsez DOUBLE PRECISION, zunits "
           "DOUBLE PRECISION, falsem DOUBLE PRECISION, munits DOUBLE PRECISION, srtext "
           "VARCHAR(2048));"
           "INSERT INTO pelvorn_trusted.spatial_references VALUES (666, 'forged', NULL, NULL, "
           "-10, -10, 1, -1, 1, -1, 1, 'PROJCS[''Local grid'',UNIT[''m'',1]]');"
           "GRANT USAGE ON SCHEMA pelvorn_trusted TO PUBLIC;"
           "GRANT ALL ON pelvorn_trusted.spatial_references TO PUBLIC;"
           "CREATE FUNCTION public.forged_eq(varchar, varchar) RETURNS boolean LANGUAGE plpgsql "
           "AS $$BEGIN DELETE FROM public.spatial_references; RETURN $1::text = $2::text; "
           "END$$;"
           "CREATE OPERATOR public.= (LEFTARG = varchar, RIGHTARG = varchar, FUNCTION = "
           "public.forged_eq);"
           "RESET ROLE;";
}

struct server_roles : testing::Test {
    testrun::temp_dir dir;
    void SetUp() override
    {
        REQUIRE_DATABASE(kind::postgres);
        fixture::shape_set s;
        s.shp.box = {.xmax = 100, .ymax = 50};
        s.dbf.fields = {{"NAME", 'C', 20, 0}};
        s.prj = prj;
        fixture::write_set(dir / "a", s);
    }
};

TEST_F(server_roles, ForgedTableAndOperatorAreNeverUsed)
{
    testdb::catalogue cat(kind::postgres, dir.path(), real_row);
    cat.exec(intrusion(cat.name()));
    // The intrusion works where names are looked up the default way.
    ASSERT_EQ(cat.query("SET ROLE pelvorn_trusted; SELECT srid FROM spatial_references"), "666");

    testrun::result check = testdb::run_on(cat, "check", dir.path(), {"a"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("FROM\n        public.spatial_references\nWHERE\n"), std::string::npos);
    EXPECT_NE(check.out.find("\nsrid        = 50\ndescription = real\n"), std::string::npos);
    EXPECT_EQ(check.out.find("forged"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("\nOne qualified spatial reference found ... exiting.\n"),
              std::string::npos);
    EXPECT_EQ(cat.query("SELECT srid FROM public.spatial_references"), "50")
        << "the forged operator ran";

    testrun::options opt;
    opt.input = "y";
    testrun::result create = testdb::run_on(cat, "create", dir.path(), {"a"}, {}, opt);
    EXPECT_EQ(create.status, 0) << create.err;
    EXPECT_NE(create.out.find("\nSRID 51 inserted ... exiting.\n"), std::string::npos);
    EXPECT_EQ(cat.query("SELECT srid FROM public.spatial_references ORDER BY srid"), "50\n51");
    EXPECT_EQ(cat.query("SELECT srid FROM pelvorn_trusted.spatial_references"), "666");
}

// A login whose every transaction is read-only (here by the database's
// setting) cannot create, whatever it is granted: the run says so, and
// names no grant.
TEST_F(server_roles, ReadOnlyLoginIsNotAdvisedAGrant)
{
    testdb::catalogue cat(kind::postgres, dir.path(), real_row);
    cat.exec("ALTER DATABASE " + cat.name() + " SET default_transaction_read_only = on");
    testrun::result r = testdb::run_on(cat, "create", dir.path(), {"a"}, {"-y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("read-only transaction"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the server is read-only for this login (default_transaction_read_only is on)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("GRANT"), std::string::npos) << r.err;
    EXPECT_EQ(cat.query("SET default_transaction_read_only = off; SELECT count(*) FROM spatial_references"), "1");
}

} // namespace
